#pragma once
// What the scan asks of digests kept from earlier runs (the -cache file implements it):
// a stored digest stands in for reading an unchanged file or archive member, and every
// digest read now is handed back to be kept. The scan knows nothing else of the cache.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "src/lib/input/archive/archive.hpp"
#include "src/lib/input/file_entry.hpp"
#include "src/lib/input/header_rule.hpp"
#include "src/lib/input/sha1_digest.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

// The CRC-32 and MD5 of a digest, held apart and copied and compared by value: most
// records have none, and a cache holds hundreds of thousands of records.
class KeptExtraDigests {
 public:
  KeptExtraDigests() = default;
  KeptExtraDigests(const ExtraDigestValues& values)  // implicit, as an optional's
      : values_(std::make_unique<ExtraDigestValues>(values)) {}
  KeptExtraDigests(const KeptExtraDigests& other)
      : values_(other.values_ ? std::make_unique<ExtraDigestValues>(*other.values_) : nullptr) {}
  KeptExtraDigests(KeptExtraDigests&&) noexcept = default;
  KeptExtraDigests& operator=(const KeptExtraDigests& other) {
    if (this != &other) *this = KeptExtraDigests(other);
    return *this;
  }
  KeptExtraDigests& operator=(KeptExtraDigests&&) noexcept = default;

  explicit operator bool() const { return values_ != nullptr; }
  const ExtraDigestValues& operator*() const { return *values_; }
  ExtraDigestValues& operator*() { return *values_; }
  const ExtraDigestValues* operator->() const { return values_.get(); }
  ExtraDigestValues* operator->() { return values_.get(); }
  ExtraDigestValues& emplace(const ExtraDigestValues& values = {}) {
    values_ = std::make_unique<ExtraDigestValues>(values);
    return *values_;
  }
  std::optional<ExtraDigestValues> value() const {
    return values_ ? std::optional(*values_) : std::nullopt;
  }
  friend bool operator==(const KeptExtraDigests& a, const KeptExtraDigests& b) {
    return a.values_ ? b.values_ && *a.values_ == *b.values_ : !b.values_;
  }

 private:
  std::unique_ptr<ExtraDigestValues> values_;
};

// The file as the listing saw it.
struct Stamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // since 1970-01-01 UTC, as finely as the platform gives
  platform::FileId identity;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

struct Digested {
  Sha1Digest digest;
  bool header_skipped = false;  // the header rule applied
  // Read under the collection rules (header_rule.hpp): alternate is then the other
  // digest, if the file has one, the file's without a header when alternate_headerless.
  bool collection_rules = false;
  std::optional<Sha1Digest> alternate{};
  bool alternate_headerless = false;
  bool alternate_chd = false;  // alternate is a CHD header's content SHA-1
  // The CRC-32 and MD5 of the same bytes as digest, those the scan was asked for.
  KeptExtraDigests extra{};
  friend bool operator==(const Digested&, const Digested&) = default;

  // Whether it stands for what a scan making `wanted` gives.
  bool covers(ExtraDigests wanted) const {
    return (!wanted.alternate || collection_rules) && (!wanted.crc || (extra && extra->crc)) &&
           (!wanted.md5 || (extra && extra->md5));
  }
};

// The members of one archive, offered in the archive's order; one that is recalled is
// not read.
class MemberDigestStore {
 public:
  virtual ~MemberDigestStore() = default;
  // A stored digest that covers `wanted`; one the scan cannot use is not offered.
  virtual std::optional<Digested> recall(const archive::Member& member, ExtraDigests wanted) = 0;
  // A member read now, whole and undamaged.
  virtual void remember(const archive::Member& member, const Digested& digested) = 0;
};

// A member store that keeps what it was given once the archive was read without damage.
class ArchiveDigestStore : public MemberDigestStore {
 public:
  // Every member was offered and none was damaged: what was recalled and remembered is
  // the archive's record now.
  virtual void keep() = 0;
};

// recall, remember and archive may be called from several digesting threads at once.
class DigestStore {
 public:
  virtual ~DigestStore() = default;
  // The stored digest of an unchanged file, when it covers `wanted`: the file need not
  // be read.
  virtual std::optional<Digested> recall(std::string_view path, const Stamp& stamp,
                                         ExtraDigests wanted) = 0;
  // The digest of a file read now; started_ns: the wall clock when reading began.
  virtual void remember(std::string_view path, const Stamp& stamp, std::int64_t started_ns,
                        const Digested& digested) = 0;
  // The store for the members of the archive at path, read from started_ns on.
  virtual std::unique_ptr<ArchiveDigestStore> archive(std::string_view path, const Stamp& stamp,
                                                      std::int64_t started_ns) = 0;
};

}  // namespace romaudit
