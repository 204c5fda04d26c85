// The zip reader: the central directory (with its zip64 records) gives the members,
// their sizes and CRCs; each member's data is found through its local header and
// streamed through zlib (deflate) or the LZMA decoder the 7z reader shares.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "src/core/crc32.hpp"
#include "src/lib/input/archive/archive.hpp"
#include "src/lib/input/archive/lzma.hpp"
#include "src/lib/input/archive/zip_fields.hpp"

namespace romaudit::archive {

namespace {

using zip::entry_name;
using zip::find_extra;
using zip::le16;
using zip::le32;
using zip::le64;
using zip::method_reason;
using zip::modification_time;

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
// The end record and the longest comment it may carry.
constexpr std::size_t kEndSearch = kEndSize + 0xFFFF;

constexpr std::uint16_t kFlagEncrypted = 1u << 0;
constexpr std::uint16_t kFlagLzmaEndMarker = 1u << 1;

constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kMethodLzma = 14;

constexpr std::size_t kBufferSize = 256 * 1024;

// What a read inside the archive gives: the bytes, the damage that the archive ending
// early is, or the disk's error.
template <typename T>
using Read = std::expected<T, std::variant<Damage, IoError>>;

std::unexpected<std::variant<Damage, IoError>> damage(std::string reason) {
  return std::unexpected(std::variant<Damage, IoError>(Damage{std::move(reason)}));
}

// Reads exactly buffer.size() bytes at offset; the file ending first is damage (its
// size was taken when it was opened, so the archive declared more than it holds).
Read<void> read_exact(Source& source, std::uint64_t offset, std::span<std::byte> buffer) {
  auto got = source.read_at(offset, buffer);
  if (!got) return std::unexpected(std::variant<Damage, IoError>(got.error()));
  if (*got != buffer.size()) return damage("the archive ends early");
  return {};
}

// Reads the central directory through one window of the file, so that a long
// directory costs few reads and a forged length costs nothing until it is used.
class Window {
 public:
  explicit Window(Source& source) : source_(source) {}
  Read<std::span<const std::byte>> get(std::uint64_t offset, std::size_t length) {
    if (offset < base_ || offset + length > base_ + bytes_.size()) {
      const std::uint64_t rest = source_.size() - offset;
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(rest, std::max<std::size_t>(length, 64 * 1024)));
      if (want < length) return damage("the archive ends early");
      bytes_.resize(want);
      base_ = offset;
      if (auto r = read_exact(source_, offset, bytes_); !r) return std::unexpected(r.error());
    }
    return std::span<const std::byte>(bytes_).subspan(static_cast<std::size_t>(offset - base_),
                                                      length);
  }

 private:
  Source& source_;
  std::uint64_t base_ = 0;
  std::vector<std::byte> bytes_;
};

// The declared size and one byte, to notice a member that is longer; the largest size
// there is stays itself.
std::uint64_t one_more(std::uint64_t size) {
  return size == std::numeric_limits<std::uint64_t>::max() ? size : size + 1;
}

// What the reader keeps of a central directory entry beyond the Member.
struct Entry {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t local_offset = 0;
};

// Streams one member's compressed bytes through a decoder into the visitor, at most
// the declared size, noticing one byte more.
class MemberReader {
 public:
  MemberReader(Source& source, Visitor& visitor, std::span<std::byte> in, std::span<std::byte> out)
      : source_(source), visitor_(visitor), in_(in), out_(out) {}

  // The member's damage, nothing when its size and CRC matched, or the disk's error.
  Read<void> read(const Member& member, const Entry& entry, std::uint64_t data_end) {
    declared_ = member.size;
    produced_ = 0;
    crc_ = 0;
    std::array<std::byte, kLocalHeaderSize> local{};
    if (entry.local_offset + kLocalHeaderSize > data_end) {
      return damage("the member's local header lies outside the archive");
    }
    if (auto r = read_exact(source_, entry.local_offset, local); !r) return r;
    if (le32(local.data()) != kLocalHeaderSig)
      return damage("the member's local header is missing");
    // The local header's own name and extra lengths, which may differ from the
    // central directory's.
    next_ =
        entry.local_offset + kLocalHeaderSize + le16(local.data() + 26) + le16(local.data() + 28);
    if (next_ > data_end || entry.compressed_size > data_end - next_) {
      return damage("the member's data lies outside the archive");
    }
    left_ = entry.compressed_size;
    Read<void> r;
    switch (entry.method) {
      case kMethodStored:
        r = stored();
        break;
      case kMethodDeflate:
        r = deflate();
        break;
      case kMethodLzma:
        r = lzma((entry.flags & kFlagLzmaEndMarker) != 0);
        break;
      default:
        return damage(method_reason(entry.method));
    }
    if (!r) return r;
    if (produced_ > declared_) {
      return damage("the member is longer than the " + std::to_string(declared_) +
                    " bytes the archive declares");
    }
    if (produced_ != declared_) {
      return damage("the member holds " + std::to_string(produced_) +
                    " bytes, the archive declares " + std::to_string(declared_));
    }
    if (member.crc32 && crc_ != *member.crc32) return damage("CRC-32 mismatch");
    return {};
  }

  ~MemberReader() {
    if (inflating_) inflateEnd(&z_);
  }

 private:
  // The next piece of compressed input, empty at the member's end.
  Read<std::span<const std::byte>> fill() {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, in_.size()));
    const std::span<std::byte> piece(in_.data(), n);
    if (auto r = read_exact(source_, next_, piece); !r) return std::unexpected(r.error());
    next_ += n;
    left_ -= n;
    return piece;
  }

  // Passes decoded bytes on; false once the member proved longer than declared.
  bool deliver(std::span<const std::byte> bytes) {
    const std::uint64_t room = declared_ - std::min(produced_, declared_);
    const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size()));
    if (keep > 0) {
      crc_ = crc32_update(crc_, bytes.first(keep));
      visitor_.data(bytes.first(keep));
    }
    produced_ += bytes.size();
    return produced_ <= declared_;
  }

  Read<void> stored() {
    while (left_ > 0) {
      auto piece = fill();
      if (!piece) return std::unexpected(piece.error());
      // A stored member longer than declared is noticed by one byte more.
      if (!deliver(*piece)) return {};
    }
    return {};
  }

  Read<void> deflate() {
    if (!inflating_) {
      z_ = {};
      if (inflateInit2(&z_, -15) != Z_OK) return damage("the deflate decoder could not start");
      inflating_ = true;
    } else {
      inflateReset(&z_);
    }
    // Input the last member left unread is not this member's.
    z_.next_in = nullptr;
    z_.avail_in = 0;
    for (;;) {
      if (z_.avail_in == 0 && left_ > 0) {
        auto piece = fill();
        if (!piece) return std::unexpected(piece.error());
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(piece->data()));
        z_.avail_in = static_cast<uInt>(piece->size());
      }
      // Never more output than the declared size and one byte: a bomb stops there.
      // (Counted without adding to the declared size, which may be the largest there is.)
      const std::uint64_t room = declared_ - produced_;
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(room, out_.size() - 1)) + 1;
      z_.next_out = reinterpret_cast<Bytef*>(out_.data());
      z_.avail_out = static_cast<uInt>(want);
      const int rc = inflate(&z_, Z_NO_FLUSH);
      const std::size_t got = want - z_.avail_out;
      if (!deliver(out_.first(got))) return {};
      if (rc == Z_STREAM_END) return {};
      if (rc == Z_DATA_ERROR) {
        return damage(std::string("corrupt deflate stream (") +
                      (z_.msg != nullptr ? z_.msg : "invalid data") + ")");
      }
      if (rc == Z_MEM_ERROR) return damage("out of memory for the deflate decoder");
      if (rc != Z_OK && rc != Z_BUF_ERROR) return damage("corrupt deflate stream");
      // The decoder may still hold output after the last input byte went in; only when
      // it gives nothing more does the stream stop short of its end.
      if (z_.avail_in == 0 && left_ == 0 && got == 0) {
        return damage("the deflate stream ends early");
      }
    }
  }

  Read<void> lzma(bool end_marker) {
    // A 2-byte version, a 2-byte properties size, then the 5 bytes of LZMA properties.
    std::array<std::byte, 9> head{};
    if (left_ < head.size()) return damage("the LZMA header is truncated");
    if (auto r = read_exact(source_, next_, head); !r) return r;
    if (le16(head.data() + 2) != 5) return damage("unexpected LZMA properties size");
    const auto props = std::span<const std::byte>(head).subspan(4);
    if (!lzma_props_known(props)) return damage("invalid LZMA properties");
    if (const std::uint64_t dictionary = lzma_dictionary(props); dictionary > kMaxDictionary) {
      return damage("LZMA dictionary of " + std::to_string(dictionary) + " bytes (over 1 GiB)");
    }
    // Nothing refers further back than the member's own length (and the byte more that
    // shows it longer): a dictionary larger than that would only take memory.
    auto decoder = make_lzma_decoder(props, one_more(declared_));
    if (!decoder) return damage("out of memory for the LZMA dictionary");
    PackedReader input(source_, next_ + head.size(), left_ - head.size());
    // Without an end marker the stream is exactly the declared size long.
    const std::uint64_t limit = end_marker ? one_more(declared_) : declared_;
    while (produced_ < limit) {
      // In pieces of the output buffer's size, as the other methods give them: the
      // digests take each while it is still in the cache.
      auto out = (*decoder)->read(input, std::min<std::uint64_t>(limit - produced_, out_.size()));
      if (!out) {
        if (std::holds_alternative<IoError>(out.error())) return std::unexpected(out.error());
        if ((*decoder)->fault() != Fault::Truncated) return damage("corrupt LZMA stream");
        // The file shorter than when it was opened, or the stream short of its end.
        return damage(input.truncated() ? "the archive ends early" : "the LZMA stream ends early");
      }
      if (out->empty()) return {};  // the end marker
      if (!deliver(*out)) return {};
    }
    return {};
  }

  Source& source_;
  Visitor& visitor_;
  std::span<std::byte> in_;
  std::span<std::byte> out_;
  z_stream z_{};
  bool inflating_ = false;
  std::uint64_t next_ = 0;      // file offset of the next compressed byte
  std::uint64_t left_ = 0;      // compressed bytes not read yet
  std::uint64_t declared_ = 0;  // the central directory's size
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
};

class ZipArchive final : public Archive {
 public:
  ZipArchive(std::vector<Member> members, std::vector<Entry> entries, std::uint64_t data_end)
      : members_(std::move(members)), entries_(std::move(entries)), data_end_(data_end) {}

  const std::vector<Member>& members() const override { return members_; }

  std::expected<void, IoError> walk(Source& source, Visitor& visitor) override {
    // Left uninitialised: every byte is written before it is read.
    const auto in = std::make_unique_for_overwrite<std::byte[]>(kBufferSize);
    const auto out = std::make_unique_for_overwrite<std::byte[]>(kBufferSize);
    MemberReader reader(source, visitor, {in.get(), kBufferSize}, {out.get(), kBufferSize});
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (!visitor.wants(i)) continue;
      visitor.begin(i);
      if (members_[i].damage) {
        visitor.end(i, Damage{*members_[i].damage});
        continue;
      }
      auto r = reader.read(members_[i], entries_[i], data_end_);
      if (r) {
        visitor.end(i, std::nullopt);
      } else if (auto* d = std::get_if<Damage>(&r.error())) {
        visitor.end(i, std::move(*d));
      } else {
        return std::unexpected(std::get<IoError>(r.error()));
      }
    }
    return {};
  }

 private:
  std::vector<Member> members_;
  std::vector<Entry> entries_;
  std::uint64_t data_end_ = 0;  // where the central directory starts
};

// Where the central directory is and how many entries it declares.
struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;  // the offset of the first end record, which follows it
};

Read<Directory> find_directory(Source& source) {
  const std::uint64_t file_size = source.size();
  if (file_size < kEndSize) return damage("no end of central directory record");
  const auto tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSearch));
  std::vector<std::byte> tail(tail_size);
  const std::uint64_t tail_at = file_size - tail_size;
  if (auto r = read_exact(source, tail_at, tail); !r) return std::unexpected(r.error());

  // The last record whose comment reaches exactly to the end of the file; failing
  // that, the last one whose comment fits (something was appended after it).
  std::optional<std::size_t> found;
  std::optional<std::size_t> fitting;
  for (std::size_t pos = tail_size - kEndSize + 1; pos-- > 0;) {
    if (le32(tail.data() + pos) != kEndSig) continue;
    const std::size_t comment = le16(tail.data() + pos + 20);
    if (pos + kEndSize + comment == tail_size) {
      found = pos;
      break;
    }
    if (!fitting && pos + kEndSize + comment <= tail_size) fitting = pos;
  }
  if (!found) found = fitting;
  if (!found) return damage("no end of central directory record");
  const std::byte* end = tail.data() + *found;
  Directory dir;
  dir.end = tail_at + *found;
  const std::uint16_t disk = le16(end + 4);
  const std::uint16_t directory_disk = le16(end + 6);
  const std::uint16_t disk_entries = le16(end + 8);
  dir.entries = le16(end + 10);
  dir.size = le32(end + 12);
  dir.offset = le32(end + 16);

  // The zip64 locator sits right before the end record and leads to the zip64 record.
  bool multi_disk = false;
  if (dir.end >= kZip64LocatorSize) {
    std::array<std::byte, kZip64LocatorSize> locator{};
    const std::uint64_t locator_at = dir.end - kZip64LocatorSize;
    if (auto r = read_exact(source, locator_at, locator); !r) return std::unexpected(r.error());
    if (le32(locator.data()) == kZip64LocatorSig) {
      const std::uint64_t record_at = le64(locator.data() + 8);
      const std::uint32_t disks = le32(locator.data() + 16);
      if (le32(locator.data() + 4) != 0 || disks > 1)
        return damage("the archive spans several disks");
      if (record_at > locator_at || locator_at - record_at < kZip64EndSize) {
        return damage("the zip64 end of central directory record lies outside the archive");
      }
      std::array<std::byte, kZip64EndSize> record{};
      if (auto r = read_exact(source, record_at, record); !r) return std::unexpected(r.error());
      if (le32(record.data()) != kZip64EndSig) {
        return damage("the zip64 end of central directory record is missing");
      }
      multi_disk = le32(record.data() + 16) != 0 || le32(record.data() + 20) != 0 ||
                   le64(record.data() + 24) != le64(record.data() + 32);
      dir.entries = le64(record.data() + 32);
      dir.size = le64(record.data() + 40);
      dir.offset = le64(record.data() + 48);
      dir.end = record_at;
    } else {
      multi_disk = disk != 0 || directory_disk != 0 || disk_entries != dir.entries;
    }
  } else {
    multi_disk = disk != 0 || directory_disk != 0 || disk_entries != dir.entries;
  }
  if (multi_disk) return damage("the archive spans several disks");
  if (dir.offset > dir.end || dir.size > dir.end - dir.offset) {
    return damage("the central directory lies outside the archive");
  }
  if (dir.entries > dir.size / kCentralHeaderSize) {
    return damage("the central directory is too short for its " + std::to_string(dir.entries) +
                  " entries");
  }
  return dir;
}

// One member and what the reader keeps of it.
struct Listed {
  Member member;
  Entry entry;
};

// The central directory entry at `at` (the number-th, from 1), which must end by
// `stop`; `at` moves past it. `data_end`: where the members' data must end.
Read<Listed> read_entry(Window& window, std::uint64_t& at, std::uint64_t stop, std::uint64_t number,
                        std::uint64_t data_end) {
  const std::string where = "central directory entry " + std::to_string(number);
  if (stop - at < kCentralHeaderSize) return damage(where + " lies outside the central directory");
  auto fixed = window.get(at, kCentralHeaderSize);
  if (!fixed) return std::unexpected(fixed.error());
  const std::byte* h = fixed->data();
  if (le32(h) != kCentralHeaderSig) return damage(where + " is damaged");
  const std::uint16_t made_by = le16(h + 4);
  Entry entry;
  entry.flags = le16(h + 8);
  entry.method = le16(h + 10);
  const std::uint16_t dos_time = le16(h + 12);
  const std::uint16_t dos_date = le16(h + 14);
  const std::uint32_t crc = le32(h + 16);
  entry.compressed_size = le32(h + 20);
  std::uint64_t size = le32(h + 24);
  const std::size_t name_length = le16(h + 28);
  const std::size_t extra_length = le16(h + 30);
  const std::size_t comment_length = le16(h + 32);
  std::uint32_t start_disk = le16(h + 34);
  const std::uint32_t external = le32(h + 38);
  entry.local_offset = le32(h + 42);
  const std::size_t variable = name_length + extra_length + comment_length;
  if (stop - at - kCentralHeaderSize < variable) {
    return damage(where + " lies outside the central directory");
  }
  auto rest = window.get(at + kCentralHeaderSize, variable);
  if (!rest) return std::unexpected(rest.error());
  const std::span<const std::byte> raw_name = rest->first(name_length);
  const std::span<const std::byte> extra = rest->subspan(name_length, extra_length);
  at += kCentralHeaderSize + variable;

  Member member;
  // Saturated fields continue in the zip64 extra field, in this order, each only
  // when its own field is saturated.
  constexpr std::uint32_t kSaturated = 0xFFFFFFFF;
  const bool need64 = size == kSaturated || entry.compressed_size == kSaturated ||
                      entry.local_offset == kSaturated || start_disk == 0xFFFF;
  if (need64) {
    auto field = find_extra(extra, 0x0001).value_or(std::span<const std::byte>{});
    bool complete = true;
    auto take = [&](std::size_t width) -> std::uint64_t {
      if (field.size() < width) {
        complete = false;
        return 0;
      }
      const std::uint64_t value = width == 8 ? le64(field.data()) : le32(field.data());
      field = field.subspan(width);
      return value;
    };
    if (size == kSaturated) size = take(8);
    if (entry.compressed_size == kSaturated) entry.compressed_size = take(8);
    if (entry.local_offset == kSaturated) entry.local_offset = take(8);
    if (start_disk == 0xFFFF) start_disk = static_cast<std::uint32_t>(take(4));
    if (!complete) member.damage = "the zip64 extra field is missing or short";
  }
  if (start_disk != 0) return damage("the archive spans several disks");

  member.name = entry_name(raw_name, extra);
  member.size = size;
  member.crc32 = crc;
  member.mtime_ns = modification_time(extra, dos_time, dos_date);

  constexpr unsigned kHostUnix = 3;
  const unsigned mode = external >> 16;
  const bool unix_host = (made_by >> 8) == kHostUnix;
  member.is_directory = member.name.ends_with('/') || (external & 0x10) != 0 ||
                        (unix_host && (mode & 0170000) == 0040000);
  member.is_symlink = unix_host && (mode & 0170000) == 0120000;

  if (member.damage) {
    // already known
  } else if (member.name.find('\0') != std::string::npos) {
    member.damage = "the member's name holds a NUL byte";
  } else if ((entry.flags & kFlagEncrypted) != 0) {
    member.damage = "the member is encrypted";
  } else if (entry.method != kMethodStored && entry.method != kMethodDeflate &&
             entry.method != kMethodLzma) {
    member.damage = method_reason(entry.method);
  } else if (entry.local_offset >= data_end ||
             entry.compressed_size > data_end - entry.local_offset) {
    member.damage = "the member's data lies outside the archive";
  }
  return Listed{std::move(member), entry};
}

Read<std::unique_ptr<Archive>> read_zip(Source& source) {
  auto dir = find_directory(source);
  if (!dir) return std::unexpected(dir.error());

  std::vector<Member> members;
  std::vector<Entry> entries;
  Window window(source);
  std::uint64_t at = dir->offset;
  const std::uint64_t stop = dir->offset + dir->size;
  for (std::uint64_t i = 0; i < dir->entries; ++i) {
    auto listed = read_entry(window, at, stop, i + 1, dir->offset);
    if (!listed) return std::unexpected(std::move(listed.error()));
    members.push_back(std::move(listed->member));
    entries.push_back(listed->entry);
  }
  return std::make_unique<ZipArchive>(std::move(members), std::move(entries), dir->offset);
}

}  // namespace

std::expected<std::unique_ptr<Archive>, OpenError> open_zip(Source& source) {
  auto archive = read_zip(source);
  if (archive) return std::move(*archive);
  if (auto* d = std::get_if<Damage>(&archive.error())) return std::unexpected(std::move(*d));
  return std::unexpected(std::get<IoError>(archive.error()));
}

}  // namespace romaudit::archive
