// The 7z container: the signature header, the (possibly packed) header with its
// streams, folders and files, and the walk that decodes each folder once, front to back.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "src/core/utf8.hpp"
#include "src/lib/input/archive/archive.hpp"
#include "src/lib/input/archive/lzma.hpp"

namespace romaudit::archive {
namespace {

constexpr std::array<unsigned char, 6> signature{'7', 'z', 0xbc, 0xaf, 0x27, 0x1c};
constexpr std::uint64_t signature_header_size = 32;
// What a header may take in memory: far above any real archive's (a 16 MiB header lists
// some 200,000 files). A plain header is bounded by the file's size as well; a packed
// one is not, and its listing costs a few dozen times its bytes, so it gets less.
constexpr std::uint64_t max_header_size = std::uint64_t{64} << 20;
constexpr std::uint64_t max_unpacked_header_size = std::uint64_t{16} << 20;
// A packed header holding another packed header: 7-Zip writes one level.
constexpr int max_header_levels = 4;
constexpr std::uint64_t max_coders = 64;
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

namespace id {
constexpr std::uint64_t end = 0x00;
constexpr std::uint64_t header = 0x01;
constexpr std::uint64_t archive_properties = 0x02;
constexpr std::uint64_t additional_streams = 0x03;
constexpr std::uint64_t main_streams = 0x04;
constexpr std::uint64_t files_info = 0x05;
constexpr std::uint64_t pack_info = 0x06;
constexpr std::uint64_t unpack_info = 0x07;
constexpr std::uint64_t substreams_info = 0x08;
constexpr std::uint64_t size = 0x09;
constexpr std::uint64_t crc = 0x0a;
constexpr std::uint64_t folder = 0x0b;
constexpr std::uint64_t coders_unpack_size = 0x0c;
constexpr std::uint64_t num_unpack_stream = 0x0d;
constexpr std::uint64_t empty_stream = 0x0e;
constexpr std::uint64_t empty_file = 0x0f;
constexpr std::uint64_t anti = 0x10;
constexpr std::uint64_t name = 0x11;
constexpr std::uint64_t mtime = 0x14;
constexpr std::uint64_t attributes = 0x15;
constexpr std::uint64_t encoded_header = 0x17;
}  // namespace id

// A header that cannot be read, anywhere in it: one damage for the whole archive.
// Thrown inside this file only, and caught where the archive is opened.
struct Broken {
  std::string reason;
};

[[noreturn]] void broken(std::string reason = "broken 7z header") {
  throw Broken{std::move(reason)};
}

std::uint32_t crc_of(std::span<const std::byte> bytes, std::uint32_t crc = 0) {
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::uint32_t le32(std::span<const std::byte> b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::uint64_t le64(std::span<const std::byte> b) {
  return std::uint64_t{le32(b)} | std::uint64_t{le32(b.subspan(4))} << 32;
}

class Reader {
 public:
  explicit Reader(std::span<const std::byte> data) : data_(data) {}
  std::size_t remaining() const { return data_.size() - pos_; }

  std::uint8_t byte() {
    if (pos_ >= data_.size()) broken();
    return static_cast<std::uint8_t>(data_[pos_++]);
  }

  std::span<const std::byte> bytes(std::uint64_t count) {
    if (count > remaining()) broken();
    auto out = data_.subspan(pos_, static_cast<std::size_t>(count));
    pos_ += static_cast<std::size_t>(count);
    return out;
  }

  std::uint32_t u32() { return le32(bytes(4)); }
  std::uint64_t u64() { return le64(bytes(8)); }

  // The header's variable-length number: the first byte's leading ones count the
  // bytes that follow.
  std::uint64_t number() {
    const std::uint8_t first = byte();
    std::uint8_t mask = 0x80;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        const std::uint64_t high = first & (mask - 1u);
        return value | high << (8 * i);
      }
      value |= std::uint64_t{byte()} << (8 * i);
      mask = static_cast<std::uint8_t>(mask >> 1);
    }
    return value;
  }

  // A count of items that each take at least one more byte of the header.
  std::size_t count() {
    const std::uint64_t n = number();
    if (n > remaining()) broken();
    return static_cast<std::size_t>(n);
  }

  void expect(std::uint64_t property) {
    if (number() != property) broken();
  }

  // One bit per item, the first in the high bit.
  std::vector<bool> bits(std::size_t n) {
    auto packed = bytes((std::uint64_t{n} + 7) / 8);
    std::vector<bool> out(n);
    for (std::size_t i = 0; i < n; ++i)
      out[i] = (static_cast<unsigned>(packed[i / 8]) & (0x80u >> (i % 8))) != 0;
    return out;
  }

  // A vector of "defined" flags: one byte saying all are, else one bit per item.
  std::vector<bool> defined(std::size_t n) {
    if (byte() != 0) return std::vector<bool>(n, true);
    return bits(n);
  }

  std::vector<std::optional<std::uint32_t>> digests(std::size_t n) {
    const auto which = defined(n);
    if (static_cast<std::size_t>(std::count(which.begin(), which.end(), true)) > remaining() / 4)
      broken();
    std::vector<std::optional<std::uint32_t>> out(n);
    for (std::size_t i = 0; i < n; ++i)
      if (which[i]) out[i] = u32();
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

std::string hex(std::span<const std::byte> bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out = "0x";
  for (auto b : bytes) {
    out += digits[static_cast<unsigned>(b) >> 4];
    out += digits[static_cast<unsigned>(b) & 15u];
  }
  return out;
}

std::optional<Method> supported(std::span<const std::byte> method) {
  const auto is = [&](std::initializer_list<unsigned> want) {
    return method.size() == want.size() &&
           std::equal(want.begin(), want.end(), method.begin(),
                      [](unsigned a, std::byte b) { return a == static_cast<unsigned>(b); });
  };
  if (is({0x00})) return Method::Copy;
  if (is({0x03, 0x01, 0x01})) return Method::Lzma;
  if (is({0x21})) return Method::Lzma2;
  return std::nullopt;
}

std::string method_name(std::span<const std::byte> method) {
  static const std::pair<std::uint64_t, const char*> names[] = {
      {0x00, "copy"},
      {0x21, "LZMA2"},
      {0x030101, "LZMA"},
      {0x03, "Delta"},
      {0x04, "BCJ"},
      {0x05, "PPC"},
      {0x06, "IA64"},
      {0x07, "ARM"},
      {0x08, "ARMT"},
      {0x09, "SPARC"},
      {0x0a, "ARM64"},
      {0x03030103, "BCJ"},
      {0x0303011b, "BCJ2"},
      {0x03030205, "PPC"},
      {0x03030401, "IA64"},
      {0x03030501, "ARM"},
      {0x03030701, "ARMT"},
      {0x03030805, "SPARC"},
      {0x030401, "PPMd"},
      {0x040108, "Deflate"},
      {0x040109, "Deflate64"},
      {0x040202, "BZip2"},
      {0x04f71101, "Zstandard"},
      {0x06f10701, "AES (encrypted)"},
  };
  if (method.size() <= 4) {
    std::uint64_t value = 0;
    for (auto b : method) value = value << 8 | static_cast<std::uint64_t>(b);
    for (const auto& [code, text] : names)
      if (code == value) return text;
  }
  return hex(method);
}

class HeaderParser {
 public:
  explicit HeaderParser(std::uint64_t file_size) : file_size_(file_size) {}

  Streams streams(Reader& r) {
    Streams s;
    std::vector<std::uint64_t> pack_offsets;
    std::vector<std::uint64_t> pack_sizes;
    std::uint64_t property = r.number();
    if (property == id::pack_info) {
      pack_info(r, pack_offsets, pack_sizes);
      property = r.number();
    }
    if (property == id::unpack_info) {
      unpack_info(r, s.folders, pack_offsets, pack_sizes);
      property = r.number();
    }
    bool substreams_read = false;
    if (property == id::substreams_info) {
      substreams(r, s);
      substreams_read = true;
      property = r.number();
    }
    if (property != id::end) broken();
    if (!substreams_read) {
      for (const auto& f : s.folders) {
        s.sizes.push_back(f.unpack_size);
        s.crcs.push_back(f.crc);
      }
    }
    return s;
  }

 private:
  void pack_info(Reader& r, std::vector<std::uint64_t>& offsets,
                 std::vector<std::uint64_t>& sizes) {
    const std::uint64_t pack_pos = r.number();
    if (pack_pos > file_size_ - signature_header_size) broken();
    const std::size_t n = r.count();
    r.expect(id::size);
    std::uint64_t at = signature_header_size + pack_pos;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t size = r.number();
      if (size > file_size_ - at) broken("7z data beyond the end of the file");
      offsets.push_back(at);
      sizes.push_back(size);
      at += size;
    }
    for (;;) {
      const std::uint64_t property = r.number();
      if (property == id::end) break;
      if (property == id::crc) {
        r.digests(n);
      } else {
        r.bytes(r.number());
      }
    }
  }

  void unpack_info(Reader& r, std::vector<Folder>& folders,
                   const std::vector<std::uint64_t>& offsets,
                   const std::vector<std::uint64_t>& sizes) {
    r.expect(id::folder);
    const std::size_t n = r.count();
    if (r.byte() != 0) broken("unsupported 7z header (external folders)");
    // Grown as the folders are read: the count alone proves nothing.
    std::vector<std::size_t> outputs;
    std::vector<std::size_t> main_output;
    std::size_t next_pack = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t packed = 0;
      folders.emplace_back();
      outputs.push_back(0);
      main_output.push_back(0);
      folder(r, folders[i], outputs[i], main_output[i], packed);
      if (packed > sizes.size() - next_pack) broken();
      if (folders[i].method) {
        folders[i].pack_offset = offsets[next_pack];
        folders[i].pack_size = sizes[next_pack];
      }
      next_pack += packed;
    }
    r.expect(id::coders_unpack_size);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t o = 0; o < outputs[i]; ++o) {
        const std::uint64_t size = r.number();
        if (o == main_output[i]) folders[i].unpack_size = size;
      }
    }
    for (;;) {
      const std::uint64_t property = r.number();
      if (property == id::end) break;
      if (property == id::crc) {
        auto crcs = r.digests(n);
        for (std::size_t i = 0; i < n; ++i) folders[i].crc = crcs[i];
      } else {
        r.bytes(r.number());
      }
    }
  }

  // One folder: its coders, how they are bound, and which streams are packed.
  void folder(Reader& r, Folder& f, std::size_t& outputs, std::size_t& main_output,
              std::size_t& packed) {
    const std::uint64_t coders = r.number();
    if (coders == 0 || coders > max_coders) broken();
    std::size_t inputs = 0;
    outputs = 0;
    std::vector<std::string> names;
    std::optional<std::string> first_unsupported;
    bool simple = true;
    for (std::uint64_t c = 0; c < coders; ++c) {
      const std::uint8_t flags = r.byte();
      if ((flags & 0xc0) != 0) broken("unsupported 7z header (alternative methods)");
      const auto method = r.bytes(flags & 0x0fu);
      std::uint64_t in = 1;
      std::uint64_t out = 1;
      if ((flags & 0x10) != 0) {
        in = r.number();
        out = r.number();
        if (in == 0 || out == 0 || in > max_coders || out > max_coders) broken();
        if (in != 1 || out != 1) simple = false;
      }
      std::span<const std::byte> props;
      if ((flags & 0x20) != 0) props = r.bytes(r.number());
      inputs += static_cast<std::size_t>(in);
      outputs += static_cast<std::size_t>(out);
      names.push_back(method_name(method));
      const auto m = supported(method);
      if (!m && !first_unsupported) first_unsupported = names.back();
      if (coders == 1) {
        f.method = m;
        f.props.assign(props.begin(), props.end());
      }
    }
    // Every output but the folder's own feeds another coder's input.
    const std::size_t bind_pairs = outputs - 1;
    if (bind_pairs > inputs) broken();
    std::vector<bool> bound_output(outputs);
    std::vector<bool> bound_input(inputs);
    for (std::size_t b = 0; b < bind_pairs; ++b) {
      const std::uint64_t in = r.number();
      const std::uint64_t out = r.number();
      if (in >= inputs || out >= outputs || bound_input[in] || bound_output[out]) broken();
      bound_input[in] = true;
      bound_output[out] = true;
    }
    packed = inputs - bind_pairs;
    if (packed == 0) broken();
    if (packed > 1) {
      for (std::size_t p = 0; p < packed; ++p)
        if (r.number() >= inputs) broken();
    }
    main_output = static_cast<std::size_t>(
        std::find(bound_output.begin(), bound_output.end(), false) - bound_output.begin());

    if (coders > 1) {
      f.method.reset();
      f.unsupported = first_unsupported ? "unsupported compression method " + *first_unsupported
                                        : "unsupported chain of compression methods " + join(names);
    } else if (!f.method || !simple) {
      f.method.reset();
      f.unsupported = "unsupported compression method " + names.front();
    } else if (*f.method == Method::Lzma) {
      if (auto damage = check_lzma_props(f.props)) f.unsupported = damage->reason;
    } else if (*f.method == Method::Lzma2) {
      if (auto damage = check_lzma2_props(f.props)) f.unsupported = damage->reason;
    }
    if (f.unsupported) f.method.reset();
  }

  static std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : " + ") + n;
    return out;
  }

  void substreams(Reader& r, Streams& s) {
    auto& folders = s.folders;
    std::uint64_t property = r.number();
    if (property == id::num_unpack_stream) {
      // Each substream past a folder's first takes a size in the header.
      std::size_t budget = r.remaining() + folders.size();
      for (auto& f : folders) {
        const std::uint64_t n = r.number();
        if (n > budget) broken();
        budget -= static_cast<std::size_t>(n);
        f.substreams = static_cast<std::size_t>(n);
      }
      property = r.number();
    }
    const bool sizes_given = property == id::size;
    for (const auto& f : folders) {
      if (f.substreams == 0) continue;
      std::uint64_t sum = 0;
      if (f.substreams > 1 && !sizes_given) broken();
      for (std::size_t k = 1; k < f.substreams; ++k) {
        const std::uint64_t size = r.number();
        if (size > f.unpack_size - sum) broken();
        sum += size;
        s.sizes.push_back(size);
      }
      s.sizes.push_back(f.unpack_size - sum);
    }
    if (sizes_given) property = r.number();

    // Digests are given only for the substreams whose folder's own does not say it all.
    std::size_t unknown = 0;
    for (const auto& f : folders)
      if (!(f.substreams == 1 && f.crc)) unknown += f.substreams;
    s.crcs.assign(s.sizes.size(), std::nullopt);
    for (;;) {
      if (property == id::end) break;
      if (property == id::crc) {
        const auto crcs = r.digests(unknown);
        std::size_t k = 0;
        std::size_t at = 0;
        for (const auto& f : folders) {
          if (f.substreams == 1 && f.crc) {
            ++at;
            continue;
          }
          for (std::size_t j = 0; j < f.substreams; ++j) s.crcs[at++] = crcs[k++];
        }
      } else {
        r.bytes(r.number());
      }
      property = r.number();
    }
    std::size_t at = 0;
    for (const auto& f : folders) {
      if (f.substreams == 1 && f.crc) s.crcs[at] = f.crc;
      at += f.substreams;
    }
  }

  std::uint64_t file_size_;
};

std::optional<std::int64_t> filetime_ns(std::uint64_t filetime) {
  // 100-ns ticks since 1601; the Unix epoch is this many ticks later.
  constexpr std::uint64_t epoch = 116444736000000000ull;
  constexpr std::uint64_t max_ticks =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 100;
  if (filetime >= epoch) {
    if (filetime - epoch > max_ticks) return std::nullopt;
    return static_cast<std::int64_t>(filetime - epoch) * 100;
  }
  if (epoch - filetime > max_ticks) return std::nullopt;
  return -static_cast<std::int64_t>(epoch - filetime) * 100;
}

// UTF-16LE to UTF-8; a lone surrogate is kept as its own code point (WTF-8).
std::string utf8_name(Reader& r) {
  std::string out;
  for (;;) {
    char32_t unit = static_cast<char32_t>(r.byte()) | static_cast<char32_t>(r.byte()) << 8;
    if (unit == 0) return out;
    if (unit >= 0xd800 && unit < 0xdc00 && r.remaining() >= 2) {
      Reader peek = r;
      const char32_t low = static_cast<char32_t>(peek.byte()) | static_cast<char32_t>(peek.byte())
                                                                    << 8;
      if (low >= 0xdc00 && low < 0xe000) {
        r = peek;
        unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
      }
    }
    append_utf8(out, unit);
  }
}

struct Entry {
  std::size_t folder = none;  // none: no stream (an empty file or a directory)
  bool last_in_folder = false;
};

class SevenZip final : public Archive {
 public:
  const std::vector<Member>& members() const override { return members_; }
  std::expected<void, IoError> walk(Source& source, Visitor& visitor) override;

  std::vector<Member> members_;
  std::vector<Entry> entries_;
  std::vector<Folder> folders_;
};

class FolderStream {
 public:
  FolderStream(Source& source, const Folder& folder)
      : input_(source, folder.pack_offset, folder.pack_size) {
    if (folder.unsupported || !folder.method) {
      damage_ = Damage{folder.unsupported.value_or("unsupported compression method")};
      return;
    }
    std::expected<std::unique_ptr<Decoder>, Damage> made;
    switch (*folder.method) {
      case Method::Copy:
        made = make_copy_decoder();
        break;
      case Method::Lzma:
        made = make_lzma_decoder(folder.props, folder.unpack_size);
        break;
      case Method::Lzma2:
        made = make_lzma2_decoder(folder.props, folder.unpack_size);
        break;
    }
    if (made) {
      decoder_ = std::move(*made);
    } else {
      damage_ = made.error();
    }
  }

  // Streams `size` bytes to `sink` and checks their CRC; with `last`, also that the
  // folder holds nothing more. Damage stays: the rest of the folder cannot be read.
  template <typename Sink>
  std::expected<std::optional<Damage>, IoError> read(std::uint64_t size,
                                                     std::optional<std::uint32_t> crc, bool last,
                                                     Sink&& sink) {
    if (damage_) return damage_;
    std::uint32_t running = 0;
    while (size > 0) {
      auto out = decoder_->read(input_, size);
      if (!out) {
        if (auto* io = std::get_if<IoError>(&out.error())) return std::unexpected(*io);
        damage_ = std::get<Damage>(out.error());
        return damage_;
      }
      if (out->empty()) {
        damage_ = Damage{"the data ends before its declared size"};
        return damage_;
      }
      running = crc_of(*out, running);
      sink(*out);
      size -= out->size();
    }
    if (last) {
      if (auto done = decoder_->finish(input_); !done) {
        if (auto* io = std::get_if<IoError>(&done.error())) return std::unexpected(*io);
        damage_ = std::get<Damage>(done.error());
        return damage_;
      }
    }
    if (crc && running != *crc) return Damage{"CRC-32 mismatch"};
    return std::optional<Damage>{};
  }

 private:
  PackedReader input_;
  std::unique_ptr<Decoder> decoder_;
  std::optional<Damage> damage_;
};

std::expected<void, IoError> SevenZip::walk(Source& source, Visitor& visitor) {
  std::optional<FolderStream> stream;
  std::size_t open_folder = none;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    const Member& m = members_[i];
    const Entry& e = entries_[i];
    const bool wanted = visitor.wants(i);
    if (e.folder == none) {
      if (wanted) {
        visitor.begin(i);
        visitor.end(i, std::nullopt);
      }
      continue;
    }
    if (e.folder != open_folder) {
      stream.emplace(source, folders_[e.folder]);
      open_folder = e.folder;
    }
    if (wanted) visitor.begin(i);
    auto damage =
        stream->read(m.size, m.crc32, e.last_in_folder, [&](std::span<const std::byte> bytes) {
          if (wanted) visitor.data(bytes);
        });
    if (!damage) return std::unexpected(damage.error());
    if (wanted) visitor.end(i, std::move(*damage));
  }
  return {};
}

// Reads the next header that the signature header points to, unpacking it as often as
// it was packed.
std::vector<std::byte> read_header(Source& source, std::uint64_t file_size,
                                   std::expected<void, IoError>& io) {
  std::array<std::byte, signature_header_size> start{};
  auto got = source.read_at(0, start);
  if (!got) {
    io = std::unexpected(got.error());
    return {};
  }
  if (*got < start.size()) broken("truncated 7z archive");
  if (std::memcmp(start.data(), signature.data(), signature.size()) != 0)
    broken("not a 7z archive");
  if (static_cast<unsigned>(start[6]) != 0) broken("unsupported 7z version");
  const auto tail = std::span<const std::byte>(start).subspan(12);
  if (crc_of(tail) != le32(std::span<const std::byte>(start).subspan(8)))
    broken("7z start header CRC mismatch");
  const std::uint64_t offset = le64(tail);
  const std::uint64_t size = le64(tail.subspan(8));
  const std::uint32_t crc = le32(tail.subspan(16));
  if (size == 0) return {};
  const std::uint64_t room = file_size - signature_header_size;
  if (offset > room || size > room - offset) broken("truncated 7z archive");
  if (size > max_header_size) broken("7z header too large");
  std::vector<std::byte> header(static_cast<std::size_t>(size));
  got = source.read_at(signature_header_size + offset, header);
  if (!got) {
    io = std::unexpected(got.error());
    return {};
  }
  if (*got != header.size()) broken("truncated 7z archive");
  if (crc_of(header) != crc) broken("7z header CRC mismatch");

  for (int level = 0;; ++level) {
    Reader r(header);
    const std::uint64_t kind = r.number();
    if (kind == id::header) return header;
    if (kind != id::encoded_header || level == max_header_levels) broken();
    Streams packed = HeaderParser(file_size).streams(r);
    if (packed.folders.size() != 1) broken();
    const Folder& f = packed.folders.front();
    if (f.unsupported) broken("unsupported 7z header: " + *f.unsupported);
    if (f.unpack_size > max_unpacked_header_size) broken("7z header too large");
    std::vector<std::byte> unpacked;
    unpacked.reserve(static_cast<std::size_t>(f.unpack_size));
    FolderStream stream(source, f);
    auto damage = stream.read(f.unpack_size, f.crc, true, [&](std::span<const std::byte> bytes) {
      unpacked.insert(unpacked.end(), bytes.begin(), bytes.end());
    });
    if (!damage) {
      io = std::unexpected(damage.error());
      return {};
    }
    if (*damage) broken("broken 7z header: " + (*damage)->reason);
    header = std::move(unpacked);
  }
}

void read_files(Reader& r, const Streams& streams, SevenZip& archive) {
  const std::size_t n = r.count();
  // Per-file vectors beyond one bit each are sized by the properties that fill them,
  // never by the count alone.
  std::vector<bool> empty_stream(n);
  std::vector<bool> empty_file;
  std::vector<bool> anti;
  std::vector<std::string> names;
  std::vector<std::optional<std::uint64_t>> mtimes;
  std::vector<std::optional<std::uint32_t>> attributes;
  std::size_t empties = 0;
  for (;;) {
    const std::uint64_t property = r.number();
    if (property == id::end) break;
    Reader p(r.bytes(r.number()));
    switch (property) {
      case id::empty_stream:
        empty_stream = p.bits(n);
        empties =
            static_cast<std::size_t>(std::count(empty_stream.begin(), empty_stream.end(), true));
        empty_file.assign(empties, false);
        anti.assign(empties, false);
        break;
      case id::empty_file:
        empty_file = p.bits(empties);
        break;
      case id::anti:
        anti = p.bits(empties);
        break;
      case id::name:
        if (p.byte() != 0) broken("unsupported 7z header (external names)");
        names.clear();
        while (p.remaining() != 0) names.push_back(utf8_name(p));
        if (names.size() != n) broken();
        break;
      case id::mtime:
      case id::attributes: {
        const auto which = p.defined(n);
        if (p.byte() != 0) broken("unsupported 7z header (external data)");
        const std::size_t width = property == id::mtime ? 8 : 4;
        if (static_cast<std::size_t>(std::count(which.begin(), which.end(), true)) >
            p.remaining() / width)
          broken();
        if (property == id::mtime) {
          mtimes.assign(n, std::nullopt);
        } else {
          attributes.assign(n, std::nullopt);
        }
        for (std::size_t i = 0; i < n; ++i) {
          if (!which[i]) continue;
          if (property == id::mtime) {
            mtimes[i] = p.u64();
          } else {
            attributes[i] = p.u32();
          }
        }
        break;
      }
      default:  // times we do not use, padding, comments
        break;
    }
  }

  // 7-Zip always names its files; requiring it also keeps the listing within a small
  // multiple of the header's size.
  if (n != 0 && names.empty()) broken();

  // Files with a stream take the substreams in order, folder after folder.
  std::vector<std::size_t> folder_of;
  std::vector<bool> last_of;
  for (std::size_t f = 0; f < streams.folders.size(); ++f) {
    for (std::size_t k = 0; k < streams.folders[f].substreams; ++k) {
      folder_of.push_back(f);
      last_of.push_back(k + 1 == streams.folders[f].substreams);
    }
  }
  std::size_t next_stream = 0;
  std::size_t empty_index = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Member m;
    Entry e;
    m.name = std::move(names[i]);
    if (!mtimes.empty() && mtimes[i]) m.mtime_ns = filetime_ns(*mtimes[i]);
    if (empty_stream[i]) {
      const bool is_anti = anti[empty_index];
      m.is_directory = !empty_file[empty_index];
      ++empty_index;
      // A deletion marker of an update, not a member.
      if (is_anti) continue;
    } else {
      if (next_stream == streams.sizes.size()) broken();
      m.size = streams.sizes[next_stream];
      m.crc32 = streams.crcs[next_stream];
      e.folder = folder_of[next_stream];
      e.last_in_folder = last_of[next_stream];
      m.damage = streams.folders[e.folder].unsupported;
      ++next_stream;
    }
    if (!attributes.empty() && attributes[i]) {
      const std::uint32_t a = *attributes[i];
      if ((a & 0x10) != 0) m.is_directory = true;
      // The Unix mode in the high half.
      if ((a & 0x8000) != 0) {
        const std::uint32_t type = (a >> 16) & 0xf000;
        if (type == 0xa000) m.is_symlink = true;
        if (type == 0x4000) m.is_directory = true;
      }
    }
    archive.members_.push_back(std::move(m));
    archive.entries_.push_back(e);
  }
  if (next_stream != streams.sizes.size()) broken();
}

}  // namespace

std::expected<std::unique_ptr<Archive>, OpenError> open_7z(Source& source) {
  const std::uint64_t file_size = source.size();
  auto archive = std::make_unique<SevenZip>();
  try {
    if (file_size < signature_header_size) broken("truncated 7z archive");
    std::expected<void, IoError> io;
    const std::vector<std::byte> header = read_header(source, file_size, io);
    if (!io) return std::unexpected(io.error());
    if (header.empty()) return archive;

    Reader r(header);
    r.expect(id::header);
    std::uint64_t property = r.number();
    if (property == id::archive_properties) {
      while (r.number() != 0) r.bytes(r.number());
      property = r.number();
    }
    HeaderParser parser(file_size);
    if (property == id::additional_streams) {
      parser.streams(r);
      property = r.number();
    }
    Streams streams;
    if (property == id::main_streams) {
      streams = parser.streams(r);
      property = r.number();
    }
    if (property == id::files_info) {
      read_files(r, streams, *archive);
      property = r.number();
    } else if (!streams.sizes.empty()) {
      broken();
    }
    if (property != id::end) broken();
    archive->folders_ = std::move(streams.folders);
  } catch (const Broken& b) {
    return std::unexpected(Damage{b.reason});
  }
  return archive;
}

}  // namespace romaudit::archive
