#pragma once
// Inside the 7z reader: the header's byte reader, its property ids, and the parsing of
// streams, folders and files that sevenzip.cpp decodes and walks.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "src/lib/input/archive/archive.hpp"

namespace romaudit::archive::sevenzip {

constexpr std::array<unsigned char, 6> kSignature{'7', 'z', 0xbc, 0xaf, 0x27, 0x1c};
constexpr std::uint64_t kSignatureHeaderSize = 32;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

namespace id {
constexpr std::uint64_t kEnd = 0x00;
constexpr std::uint64_t kHeader = 0x01;
constexpr std::uint64_t kArchiveProperties = 0x02;
constexpr std::uint64_t kAdditionalStreams = 0x03;
constexpr std::uint64_t kMainStreams = 0x04;
constexpr std::uint64_t kFilesInfo = 0x05;
constexpr std::uint64_t kPackInfo = 0x06;
constexpr std::uint64_t kUnpackInfo = 0x07;
constexpr std::uint64_t kSubstreamsInfo = 0x08;
constexpr std::uint64_t kSize = 0x09;
constexpr std::uint64_t kCrc = 0x0a;
constexpr std::uint64_t kFolder = 0x0b;
constexpr std::uint64_t kCodersUnpackSize = 0x0c;
constexpr std::uint64_t kNumUnpackStream = 0x0d;
constexpr std::uint64_t kEmptyStream = 0x0e;
constexpr std::uint64_t kEmptyFile = 0x0f;
constexpr std::uint64_t kAnti = 0x10;
constexpr std::uint64_t kName = 0x11;
constexpr std::uint64_t kMtime = 0x14;
constexpr std::uint64_t kAttributes = 0x15;
constexpr std::uint64_t kEncodedHeader = 0x17;
}  // namespace id

// A header that cannot be read, anywhere in it: one damage for the whole archive. Every
// read of the header returns it, and the parse ends at the first.
template <typename T>
using Parsed = std::expected<T, Damage>;

inline std::unexpected<Damage> broken(std::string reason = "broken 7z header") {
  return std::unexpected(Damage{std::move(reason)});
}

// A read that failed returns its damage from the enclosing function: SEVENZIP_TRY
// declares `name` with the value, SEVENZIP_SET assigns it to `target`, and
// SEVENZIP_CHECK only checks.
#define SEVENZIP_TRY(name, expr)                                            \
  auto name##_read = (expr);                                                \
  if (!name##_read) return std::unexpected(std::move(name##_read).error()); \
  auto name = *std::move(name##_read)
#define SEVENZIP_SET(target, expr)                       \
  if (auto set_read = (expr); !set_read) {               \
    return std::unexpected(std::move(set_read).error()); \
  } else {                                               \
    target = *std::move(set_read);                       \
  }                                                      \
  static_assert(true)
#define SEVENZIP_CHECK(expr)                               \
  if (auto check_read = (expr); !check_read) {             \
    return std::unexpected(std::move(check_read).error()); \
  }                                                        \
  static_assert(true)

inline std::uint32_t le32(std::span<const std::byte> b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

inline std::uint64_t le64(std::span<const std::byte> b) {
  return std::uint64_t{le32(b)} | std::uint64_t{le32(b.subspan(4))} << 32;
}

class Reader {
 public:
  explicit Reader(std::span<const std::byte> data) : data_(data) {}
  std::size_t remaining() const { return data_.size() - pos_; }

  Parsed<std::uint8_t> byte() {
    if (pos_ >= data_.size()) return broken();
    return static_cast<std::uint8_t>(data_[pos_++]);
  }

  Parsed<std::span<const std::byte>> bytes(std::uint64_t count) {
    if (count > remaining()) return broken();
    auto out = data_.subspan(pos_, static_cast<std::size_t>(count));
    pos_ += static_cast<std::size_t>(count);
    return out;
  }

  Parsed<std::uint32_t> u32() {
    SEVENZIP_TRY(b, bytes(4));
    return le32(b);
  }
  Parsed<std::uint64_t> u64() {
    SEVENZIP_TRY(b, bytes(8));
    return le64(b);
  }

  // The header's variable-length number: the first byte's leading ones count the
  // bytes that follow.
  Parsed<std::uint64_t> number() {
    SEVENZIP_TRY(first, byte());
    std::uint8_t mask = 0x80;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        const std::uint64_t high = first & (mask - 1u);
        return value | high << (8 * i);
      }
      SEVENZIP_TRY(next, byte());
      value |= std::uint64_t{next} << (8 * i);
      mask = static_cast<std::uint8_t>(mask >> 1);
    }
    return value;
  }

  // A count of items that each take at least one more byte of the header.
  Parsed<std::size_t> count() {
    SEVENZIP_TRY(n, number());
    if (n > remaining()) return broken();
    return static_cast<std::size_t>(n);
  }

  Parsed<void> expect(std::uint64_t property) {
    SEVENZIP_TRY(got, number());
    if (got != property) return broken();
    return {};
  }

  // Skips a property's data: its size, then that many bytes.
  Parsed<void> skip() {
    SEVENZIP_TRY(size, number());
    SEVENZIP_CHECK(bytes(size));
    return {};
  }

  // One bit per item, the first in the high bit.
  Parsed<std::vector<bool>> bits(std::size_t n) {
    SEVENZIP_TRY(packed, bytes((std::uint64_t{n} + 7) / 8));
    std::vector<bool> out(n);
    for (std::size_t i = 0; i < n; ++i)
      out[i] = (static_cast<unsigned>(packed[i / 8]) & (0x80u >> (i % 8))) != 0;
    return out;
  }

  // A vector of "defined" flags: one byte saying all are, else one bit per item.
  Parsed<std::vector<bool>> defined(std::size_t n) {
    SEVENZIP_TRY(all, byte());
    if (all != 0) return std::vector<bool>(n, true);
    return bits(n);
  }

  Parsed<std::vector<std::optional<std::uint32_t>>> digests(std::size_t n) {
    SEVENZIP_TRY(which, defined(n));
    if (static_cast<std::size_t>(std::count(which.begin(), which.end(), true)) > remaining() / 4)
      return broken();
    std::vector<std::optional<std::uint32_t>> out(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!which[i]) continue;
      SEVENZIP_SET(out[i], u32());
    }
    return out;
  }

 private:
  std::span<const std::byte> data_;
  std::size_t pos_ = 0;
};

enum class Method : std::uint8_t { Copy, Lzma, Lzma2 };

struct Folder {
  std::optional<Method> method;  // set when the folder can be decoded
  std::vector<std::byte> props;
  std::optional<std::string> unsupported;
  std::uint64_t pack_offset = 0;
  std::uint64_t pack_size = 0;
  std::uint64_t unpack_size = 0;
  std::optional<std::uint32_t> crc;
  std::size_t substreams = 1;
};

struct Streams {
  std::vector<Folder> folders;
  // Every substream of every folder, in order.
  std::vector<std::uint64_t> sizes;
  std::vector<std::optional<std::uint32_t>> crcs;
};

// Where a member's bytes are.
struct Entry {
  std::size_t folder = kNone;  // none: no stream (an empty file or a directory)
  bool last_in_folder = false;
};

// What the plain header lists: the members, each with its entry, and the folders.
struct Listing {
  std::vector<Member> members;
  std::vector<Entry> entries;
  std::vector<Folder> folders;
};

// A streams block (pack info, folders, substreams) up to its end marker; `file_size`
// bounds where packed data may lie.
Parsed<Streams> read_streams(Reader& r, std::uint64_t file_size);

// The plain header, from its kind byte on.
Parsed<Listing> read_listing(std::span<const std::byte> header, std::uint64_t file_size);

}  // namespace romaudit::archive::sevenzip
