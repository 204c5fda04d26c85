// The cache file's format, all integers little-endian:
//
//   header   8 bytes   magic 89 52 41 43 0D 0A 1A 0A ("\x89RAC\r\n\x1a\n": the high bit
//                      and the line ends show a file mangled by a text-mode transfer)
//            u32       format version: 1, or 2 when a record holds a CRC-32 or MD5 (so
//                      that an older program refuses the file by its version)
//            u32       digest rules version (kDigestRulesVersion)
//            u64       number of records
//            u64       length of the records in bytes
//   records  each: u32 payload length, the payload, u32 CRC-32 of the payload
//   trailer  20 bytes  SHA-1 of everything before it
//
// A record's payload:
//   u32 path length, the absolute path (UTF-8; WTF-8 on Windows)
//   u64 size, i64 modification time (ns since 1970 UTC), u64 device, u64 file number
//   i64 the moment reading began (ns since 1970 UTC)
//   u8  flags: 1 = the file's own digest follows, 2 = the header rule applied to it,
//       4 = read under the collection header rules (kCollectionRulesVersion 1), 8 = its
//       other digest by those rules follows the digest, 16 = that one is of the file
//       without a header, 32 = that one is the content SHA-1 a CHD header records,
//       64 = the digests besides the SHA-1 follow (format version 2 only)
//   [20 bytes digest] [20 bytes other digest] [digests besides]
//   u32 number of members, each:
//       u32 name length, the name, u64 size,
//       u8 flags (1 = a stored CRC, 2 = the header rule applied, 4 to 64 as the
//       file's), u32 CRC (0 if none), 20 bytes digest [20 bytes other digest]
//       [digests besides]
//
// The digests besides the SHA-1, made by this scan of the same bytes (the header rule
// applied; never an archive's stored CRC): u64 how many bytes that is, u8 which follow
// (1 = CRC-32, 2 = MD5, at least one), [u32 CRC-32] [16 bytes MD5].
//
// The whole file is checked (magic, versions, lengths, every checksum) before any
// record is used; a file that fails any check is not trusted at all. It is always
// rewritten whole, through a temporary file and a rename.
#include "src/lib/cache/cache.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <utility>

#include "src/core/crc32.hpp"
#include "src/core/hash.hpp"
#include "src/lib/output.hpp"
#include "src/platform/platform.hpp"

namespace romaudit::cache {

namespace {

constexpr std::string_view kMagic{"\x89RAC\r\n\x1a\n", 8};
constexpr std::uint32_t kFormatVersion = 1;
// The first version with the digests besides the SHA-1; a cache without any is written
// as version 1, byte for byte what programs before it wrote.
constexpr std::uint32_t kExtraFormatVersion = 2;
constexpr std::size_t kFileHeaderSize = 32;
constexpr std::size_t kTrailerSize = 20;

constexpr std::uint8_t kHasDigest = 1;
constexpr std::uint8_t kHeaderSkipped = 2;
constexpr std::uint8_t kHasCrc = 1;
// Both a file's and a member's. kCollectionRules stands for this version of them.
static_assert(kCollectionRulesVersion == 1);
constexpr std::uint8_t kCollectionRules = 4;
constexpr std::uint8_t kHasAlternate = 8;
constexpr std::uint8_t kAlternateHeaderless = 16;
constexpr std::uint8_t kAlternateChd = 32;
constexpr std::uint8_t kHasExtra = 64;
constexpr std::uint8_t kRuleFlags =
    kCollectionRules | kHasAlternate | kAlternateHeaderless | kAlternateChd | kHasExtra;
// Which of the digests besides the SHA-1 follow.
constexpr std::uint8_t kExtraCrc32 = 1;
constexpr std::uint8_t kExtraMd5 = 2;

// A kept CRC-32 or MD5 (an empty set is not kept).
bool has_extra(const Digested& digested) {
  return digested.extra && (digested.extra->crc || digested.extra->md5);
}

std::uint8_t rule_flags(const Digested& digested) {
  std::uint8_t flags = 0;
  if (digested.collection_rules) flags |= kCollectionRules;
  if (digested.alternate) flags |= kHasAlternate;
  if (digested.alternate_headerless) flags |= kAlternateHeaderless;
  if (digested.alternate_chd) flags |= kAlternateChd;
  if (has_extra(digested)) flags |= kHasExtra;
  return flags;
}

void put_u8(std::string& out, std::uint8_t value) {
  out += static_cast<char>(value);
}
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}
void put_u64(std::string& out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}
void put_text(std::string& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}
void put_digest(std::string& out, const Sha1Digest& digest) {
  out.append(reinterpret_cast<const char*>(digest.bytes.data()), digest.bytes.size());
}
// What follows the digest: the other digest, then those besides the SHA-1.
void put_more_digests(std::string& out, const Digested& digested) {
  if (digested.alternate) put_digest(out, *digested.alternate);
  if (!has_extra(digested)) return;
  const ExtraDigestValues& extra = *digested.extra;
  put_u64(out, extra.size);
  put_u8(out,
         static_cast<std::uint8_t>((extra.crc ? kExtraCrc32 : 0) | (extra.md5 ? kExtraMd5 : 0)));
  if (extra.crc) put_u32(out, *extra.crc);
  if (extra.md5) out.append(reinterpret_cast<const char*>(extra.md5->data()), extra.md5->size());
}

std::uint32_t crc_of(std::string_view bytes) {
  return crc32_update(0, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

Sha1Digest sha1_of(std::string_view bytes) {
  platform::Sha1 sha1;
  sha1.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  Sha1Digest digest;
  digest.bytes = sha1.finish();
  return digest;
}

// Reads fields front to back; any read past the end marks the reader failed, and
// every later read gives zeros, so callers check once at the end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  bool at_end() const { return bytes_.empty(); }

  std::string_view take(std::size_t count) {
    if (!ok_ || count > bytes_.size()) {
      ok_ = false;
      return {};
    }
    const std::string_view piece = bytes_.substr(0, count);
    bytes_.remove_prefix(count);
    return piece;
  }
  std::uint64_t little_endian(std::size_t count) {
    const std::string_view piece = take(count);
    std::uint64_t value = 0;
    for (std::size_t i = piece.size(); i-- > 0;)
      value = (value << 8) | static_cast<std::uint8_t>(piece[i]);
    return value;
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(little_endian(1)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(little_endian(4)); }
  std::uint64_t u64() { return little_endian(8); }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  std::string_view text() { return take(u32()); }
  Sha1Digest digest() {
    Sha1Digest digest;
    const std::string_view piece = take(digest.bytes.size());
    if (ok_) std::memcpy(digest.bytes.data(), piece.data(), piece.size());
    return digest;
  }

 private:
  std::string_view bytes_;
  bool ok_ = true;
};

// False when the digests besides the SHA-1 are malformed.
bool read_rule_flags(Reader& in, std::uint8_t flags, Digested& digested) {
  digested.collection_rules = (flags & kCollectionRules) != 0;
  digested.alternate_headerless = (flags & kAlternateHeaderless) != 0;
  digested.alternate_chd = (flags & kAlternateChd) != 0;
  if ((flags & kHasAlternate) != 0) digested.alternate = in.digest();
  if ((flags & kHasExtra) == 0) return true;
  ExtraDigestValues& extra = digested.extra.emplace();
  extra.size = in.u64();
  const std::uint8_t which = in.u8();
  if (which == 0 || (which & ~(kExtraCrc32 | kExtraMd5)) != 0) return false;
  if ((which & kExtraCrc32) != 0) extra.crc = in.u32();
  if ((which & kExtraMd5) != 0) {
    const std::string_view md5 = in.take(16);
    if (in.ok()) std::memcpy(extra.md5.emplace().data(), md5.data(), md5.size());
  }
  return true;
}

void encode_record(std::string& out, std::string_view path, const FileRecord& record) {
  put_text(out, path);
  put_u64(out, record.stamp.size);
  put_u64(out, static_cast<std::uint64_t>(record.stamp.mtime_ns));
  put_u64(out, record.stamp.identity.device);
  put_u64(out, record.stamp.identity.file);
  put_u64(out, static_cast<std::uint64_t>(record.digested_at_ns));
  std::uint8_t flags = 0;
  if (record.whole) flags |= kHasDigest;
  if (record.whole && record.whole->header_skipped) flags |= kHeaderSkipped;
  if (record.whole) flags |= rule_flags(*record.whole);
  put_u8(out, flags);
  if (record.whole) {
    put_digest(out, record.whole->digest);
    put_more_digests(out, *record.whole);
  }
  put_u32(out, static_cast<std::uint32_t>(record.members.size()));
  for (const MemberRecord& member : record.members) {
    put_text(out, member.key.name);
    put_u64(out, member.key.size);
    std::uint8_t member_flags = 0;
    if (member.key.crc32) member_flags |= kHasCrc;
    if (member.digested.header_skipped) member_flags |= kHeaderSkipped;
    member_flags |= rule_flags(member.digested);
    put_u8(out, member_flags);
    put_u32(out, member.key.crc32.value_or(0));
    put_digest(out, member.digested.digest);
    put_more_digests(out, member.digested);
  }
}

// Whether the record holds a digest only the later format keeps.
bool needs_extra_format(const FileRecord& record) {
  return (record.whole && has_extra(*record.whole)) ||
         std::any_of(record.members.begin(), record.members.end(),
                     [](const MemberRecord& member) { return has_extra(member.digested); });
}

// One record's payload; false when it does not parse exactly. Only the later format may
// hold the digests besides the SHA-1.
bool decode_record(std::string_view payload, std::uint32_t format, std::string& path,
                   FileRecord& record) {
  const std::uint8_t known_rules = format >= kExtraFormatVersion
                                       ? kRuleFlags
                                       : static_cast<std::uint8_t>(kRuleFlags & ~kHasExtra);
  Reader in(payload);
  path = in.text();
  record.stamp.size = in.u64();
  record.stamp.mtime_ns = in.i64();
  record.stamp.identity.device = in.u64();
  record.stamp.identity.file = in.u64();
  record.digested_at_ns = in.i64();
  const std::uint8_t flags = in.u8();
  if ((flags & ~(kHasDigest | kHeaderSkipped | known_rules)) != 0) return false;
  if ((flags & kHasDigest) != 0) {
    record.whole = Digested{in.digest(), (flags & kHeaderSkipped) != 0};
    if (!read_rule_flags(in, flags, *record.whole)) return false;
  } else if (flags != 0) {
    return false;
  }
  const std::uint32_t count = in.u32();
  // Each member takes at least 37 bytes: a count beyond what is left is damage, and
  // must not reserve memory.
  if (!in.ok() || count > payload.size() / 37) return false;
  record.members.reserve(count);
  for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
    MemberRecord member;
    member.key.name = in.text();
    member.key.size = in.u64();
    const std::uint8_t member_flags = in.u8();
    const std::uint32_t crc = in.u32();
    if ((member_flags & ~(kHasCrc | kHeaderSkipped | known_rules)) != 0) return false;
    if ((member_flags & kHasCrc) != 0) member.key.crc32 = crc;
    member.digested = Digested{in.digest(), (member_flags & kHeaderSkipped) != 0};
    if (!read_rule_flags(in, member_flags, member.digested)) return false;
    record.members.push_back(std::move(member));
  }
  return in.ok() && in.at_end();
}

// A digest read now, with the CRC-32 and MD5 that the trusted record of the same bytes
// had and this read did not make: a record only gains digests.
Digested with_kept(Digested now, const Digested* before) {
  if (before == nullptr || !before->extra || before->digest != now.digest ||
      before->header_skipped != now.header_skipped)
    return now;
  const ExtraDigestValues& kept = *before->extra;
  if (now.extra && now.extra->size != kept.size) return now;
  ExtraDigestValues& extra = now.extra ? *now.extra : now.extra.emplace(kept);
  if (!extra.crc) extra.crc = kept.crc;
  if (!extra.md5) extra.md5 = kept.md5;
  return now;
}

bool is_under(std::string_view path, std::string_view folder, bool recursive) {
  if (path.size() <= folder.size() || path.substr(0, folder.size()) != folder) return false;
  std::string_view rest = path.substr(folder.size());
  if (folder.empty() || !platform::is_separator(folder.back())) {
    if (!platform::is_separator(rest.front())) return false;
    rest.remove_prefix(1);
  }
  if (recursive) return true;
  return std::none_of(rest.begin(), rest.end(), platform::is_separator);
}

}  // namespace

bool is_settled(const FileRecord& record) {
  // Written so that no extreme value can overflow.
  if (record.digested_at_ns < record.stamp.mtime_ns) return false;
  return static_cast<std::uint64_t>(record.digested_at_ns) -
             static_cast<std::uint64_t>(record.stamp.mtime_ns) >=
         static_cast<std::uint64_t>(kRacyWindowNs);
}

std::size_t Cache::Hash::operator()(std::string_view text) const {
  return SeededStringHash{}(text);
}

const FileRecord* Cache::find(std::string_view path, const Stamp& stamp) const {
  const auto found = records_.find(path);
  if (found == records_.end()) return nullptr;
  const FileRecord& record = found->second.record;
  if (record.stamp != stamp || !is_settled(record)) return nullptr;
  return &record;
}

const MemberRecord* Cache::find_member(const FileRecord& archive, const MemberKey& key) {
  for (const MemberRecord& member : archive.members)
    if (member.key == key) return &member;
  return nullptr;
}

const FileRecord* Cache::record(std::string_view path) const {
  const auto found = records_.find(path);
  return found == records_.end() ? nullptr : &found->second.record;
}

void Cache::store(std::string path, FileRecord record) {
  const auto found = records_.find(path);
  if (found != records_.end()) {
    found->second.seen = true;
    if (found->second.record == record) return;
    found->second.record = std::move(record);
  } else {
    records_.emplace(std::move(path), Entry{std::move(record), true});
  }
  changed_ = true;
}

void Cache::drop_unseen(std::string_view folder, bool recursive) {
  const std::size_t dropped = std::erase_if(records_, [&](const auto& item) {
    return !item.second.seen && is_under(item.first, folder, recursive);
  });
  if (dropped > 0) changed_ = true;
}

std::string Cache::encode() const {
  std::vector<const std::pair<const std::string, Entry>*> sorted;
  sorted.reserve(records_.size());
  for (const auto& item : records_) sorted.push_back(&item);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });

  std::string body;
  std::string payload;
  bool extra_format = false;
  for (const auto* item : sorted) {
    extra_format = extra_format || needs_extra_format(item->second.record);
    payload.clear();
    encode_record(payload, item->first, item->second.record);
    put_u32(body, static_cast<std::uint32_t>(payload.size()));
    body += payload;
    put_u32(body, crc_of(payload));
  }

  std::string out;
  out.reserve(kFileHeaderSize + body.size() + kTrailerSize);
  out += kMagic;
  put_u32(out, extra_format ? kExtraFormatVersion : kFormatVersion);
  put_u32(out, kDigestRulesVersion);
  put_u64(out, sorted.size());
  put_u64(out, body.size());
  out += body;
  put_digest(out, sha1_of(out));
  return out;
}

bool Cache::looks_like_cache(std::string_view head) {
  const std::size_t compared = std::min(head.size(), kMagic.size());
  return compared > 0 && head.substr(0, compared) == kMagic.substr(0, compared);
}

std::expected<Cache, std::string> Cache::decode(std::string_view bytes) {
  constexpr std::string_view kDamaged = "damaged digest cache: ";
  const auto damaged = [&](std::string_view what) {
    return std::unexpected(std::string(kDamaged) + std::string(what));
  };
  if (bytes.size() < kFileHeaderSize) return damaged("truncated");
  Reader header(bytes.substr(kMagic.size(), kFileHeaderSize - kMagic.size()));
  const std::uint32_t format = header.u32();
  const std::uint32_t rules = header.u32();
  const std::uint64_t count = header.u64();
  const std::uint64_t body_size = header.u64();
  if (format != kFormatVersion && format != kExtraFormatVersion) {
    return std::unexpected("digest cache of format version " + std::to_string(format) +
                           " (this program uses " + std::to_string(kFormatVersion) + " and " +
                           std::to_string(kExtraFormatVersion) + ")");
  }
  if (rules != kDigestRulesVersion) {
    return std::unexpected("digest cache made under other digest rules (version " +
                           std::to_string(rules) + ", this program uses " +
                           std::to_string(kDigestRulesVersion) + ")");
  }
  const std::size_t available = bytes.size() - kFileHeaderSize;
  if (available < kTrailerSize || body_size > available - kTrailerSize) return damaged("truncated");
  if (body_size < available - kTrailerSize) return damaged("bytes after the end");
  const std::string_view covered = bytes.substr(0, bytes.size() - kTrailerSize);
  const Sha1Digest stated = Reader(bytes.substr(covered.size())).digest();
  if (sha1_of(covered) != stated) return damaged("checksum mismatch");

  // Past the checksum, damage means a faulty writer rather than a faulty disk; every
  // record is still checked before any is used.
  const std::string_view body = bytes.substr(kFileHeaderSize, body_size);
  // A record takes at least 57 bytes: a count beyond that must not reserve memory.
  if (count > body.size() / 57) return damaged("record count beyond the records");
  Cache cache;
  cache.records_.reserve(count);
  Reader in(body);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string_view payload = in.take(in.u32());
    const std::uint32_t crc = in.u32();
    if (!in.ok()) return damaged("truncated record");
    if (crc_of(payload) != crc) return damaged("record checksum mismatch");
    std::string path;
    FileRecord record;
    if (!decode_record(payload, format, path, record)) return damaged("malformed record");
    if (!cache.records_.emplace(std::move(path), Entry{std::move(record), false}).second)
      return damaged("duplicate record");
  }
  if (!in.at_end()) return damaged("bytes after the last record");
  cache.changed_ = false;
  return cache;
}

ScanCache::ScanCache(Cache& cache, std::string_view input, std::string absolute_input)
    : cache_(cache),
      absolute_input_(std::move(absolute_input)),
      prefix_size_(platform::join_path(input, "").size()) {}

std::string ScanCache::absolute(std::string_view path) const {
  return platform::join_path(absolute_input_, path.substr(std::min(prefix_size_, path.size())));
}

std::optional<Digested> ScanCache::recall(std::string_view path, const Stamp& stamp,
                                          ExtraDigests wanted) {
  std::string key = absolute(path);
  const FileRecord* record = cache_.find(key, stamp);
  if (record == nullptr || !record->whole || !record->whole->covers(wanted)) return std::nullopt;
  const Digested digested = *record->whole;
  std::lock_guard lock(mutex_);
  records_.emplace_back(std::move(key), *record);
  return digested;
}

void ScanCache::remember(std::string_view path, const Stamp& stamp, std::int64_t started_ns,
                         const Digested& digested) {
  std::string key = absolute(path);
  const FileRecord* before = cache_.find(key, stamp);
  FileRecord record;
  record.stamp = stamp;
  record.digested_at_ns = started_ns;
  record.whole =
      with_kept(digested, before != nullptr && before->whole ? &*before->whole : nullptr);
  std::lock_guard lock(mutex_);
  records_.emplace_back(std::move(key), std::move(record));
}

std::optional<Digested> ScanCache::recall_member(std::string_view path, const Stamp& stamp,
                                                 const MemberKey& key) const {
  const FileRecord* record = recall_archive(path, stamp);
  if (record == nullptr) return std::nullopt;
  const MemberRecord* member = Cache::find_member(*record, key);
  if (member == nullptr) return std::nullopt;
  return member->digested;
}

const FileRecord* ScanCache::recall_archive(std::string_view path, const Stamp& stamp) const {
  return cache_.find(absolute(path), stamp);
}

void ScanCache::remember_archive(std::string_view path, const Stamp& stamp, std::int64_t started_ns,
                                 std::optional<Digested> whole, std::vector<MemberRecord> members) {
  FileRecord record;
  record.stamp = stamp;
  record.digested_at_ns = started_ns;
  record.whole = whole;
  record.members = std::move(members);
  std::string key = absolute(path);
  std::lock_guard lock(mutex_);
  records_.emplace_back(std::move(key), std::move(record));
}

namespace {

// Members of one archive: those of its trusted record stand in for reading them, and
// every member taken (recalled or read now) goes into its new record.
class CachedMembers final : public ArchiveDigestStore {
 public:
  CachedMembers(ScanCache& scan, std::string_view path, const Stamp& stamp, std::int64_t started_ns,
                const FileRecord* trusted)
      : scan_(scan), path_(path), stamp_(stamp), started_ns_(started_ns), trusted_(trusted) {}

  std::optional<Digested> recall(const archive::Member& member, ExtraDigests wanted) override {
    const MemberRecord* found = recorded(member);
    if (found == nullptr || !found->digested.covers(wanted)) return std::nullopt;
    taken_.push_back(*found);
    return found->digested;
  }

  void remember(const archive::Member& member, const Digested& digested) override {
    const MemberRecord* before = recorded(member);
    taken_.push_back(MemberRecord{{member.name, member.size, member.crc32},
                                  with_kept(digested, before ? &before->digested : nullptr)});
  }

  void keep() override {
    // Nothing read now: the record stays as it was, and the cache file need not change.
    const std::int64_t digested_at =
        trusted_ != nullptr && taken_ == trusted_->members ? trusted_->digested_at_ns : started_ns_;
    scan_.remember_archive(path_, stamp_, digested_at, std::nullopt, std::move(taken_));
  }

 private:
  // The trusted record of the member, if any.
  const MemberRecord* recorded(const archive::Member& member) {
    if (trusted_ == nullptr) return nullptr;
    const MemberKey key{member.name, member.size, member.crc32};
    // Recorded in the archive's order: the next record is nearly always the one, or the
    // last one again when a member recalled in vain is read.
    const std::vector<MemberRecord>& known = trusted_->members;
    const MemberRecord* found = nullptr;
    if (next_ < known.size() && known[next_].key == key) {
      found = &known[next_];
    } else if (next_ > 0 && known[next_ - 1].key == key) {
      found = &known[next_ - 1];
    } else {
      found = Cache::find_member(*trusted_, key);
    }
    if (found != nullptr) next_ = static_cast<std::size_t>(found - known.data()) + 1;
    return found;
  }

  ScanCache& scan_;
  std::string_view path_;
  Stamp stamp_;
  std::int64_t started_ns_;
  const FileRecord* trusted_;
  std::size_t next_ = 0;
  std::vector<MemberRecord> taken_;
};

}  // namespace

std::unique_ptr<ArchiveDigestStore> ScanCache::archive(std::string_view path, const Stamp& stamp,
                                                       std::int64_t started_ns) {
  // The archive's directory is read either way; members it still declares as recorded
  // are not decompressed.
  return std::make_unique<CachedMembers>(*this, path, stamp, started_ns,
                                         recall_archive(path, stamp));
}

void ScanCache::finish(bool recursive) {
  std::lock_guard lock(mutex_);
  for (auto& [path, record] : records_) cache_.store(std::move(path), std::move(record));
  records_.clear();
  cache_.drop_unseen(absolute_input_, recursive);
}

Loaded load(std::string_view path) {
  Loaded loaded;
  const auto leave_alone = [&](std::string reason) {
    loaded.warning = std::move(reason);
    loaded.may_write = false;
    return std::move(loaded);
  };
  // Never opened unless a regular file: a FIFO there would hang the run.
  if (!platform::is_regular_file(path)) {
    if (platform::is_directory(path)) return leave_alone("is a folder, not a digest cache");
    if (platform::file_identity(path)) return leave_alone("not a digest cache");
    return loaded;  // missing: created at the end
  }

  // The magic first, so that a large file named by mistake is not read whole.
  std::array<std::byte, kMagic.size()> head_bytes{};
  std::size_t head_size = 0;
  {
    auto file = platform::File::open_read(path);
    if (!file) return leave_alone("cannot be read: " + file.error().display());
    while (head_size < head_bytes.size()) {
      auto got = file->read(std::span(head_bytes).subspan(head_size));
      if (!got) return leave_alone("cannot be read: " + got.error().display());
      if (*got == 0) break;
      head_size += *got;
    }
  }
  if (head_size == 0) return loaded;  // empty: as if missing
  const std::string_view head(reinterpret_cast<const char*>(head_bytes.data()), head_size);
  if (!Cache::looks_like_cache(head)) return leave_alone("not a digest cache");

  auto bytes = platform::read_whole_file(path);
  if (!bytes) {
    loaded.warning = "cannot be read: " + bytes.error().display();
    return loaded;
  }
  auto decoded = Cache::decode(*bytes);
  if (!decoded) {
    loaded.warning = std::move(decoded.error());
    return loaded;
  }
  loaded.cache = std::move(*decoded);
  return loaded;
}

std::expected<void, IoError> save(const Cache& cache, std::string_view path) {
  return platform::write_file_atomic(path, cache.encode());
}

RunCache::RunCache(std::string_view path, std::string_view input, const Warn& warn)
    : path_(path), loaded_(load(path)) {
  if (loaded_.warning) warn(warning_line(path_, *loaded_.warning));
  auto absolute_input = platform::absolute_path(input);
  if (!absolute_input) {
    warn(warning_line(
        path_, "not used: the input folder's absolute path: " + absolute_input.error().display()));
    return;
  }
  scan_.emplace(loaded_.cache, input, std::move(*absolute_input));
}

void RunCache::finish(bool recursive) {
  if (scan_) scan_->finish(recursive);
}

bool RunCache::needs_saving() const {
  return scan_ && loaded_.may_write && loaded_.cache.changed();
}

void RunCache::save(const Warn& warn) {
  if (!needs_saving()) return;
  if (auto saved = romaudit::cache::save(loaded_.cache, path_); !saved)
    warn(warning_line(path_, "cannot be written: " + saved.error().display()));
}

}  // namespace romaudit::cache
