#pragma once
// The digest cache kept between runs: what was digested, and the file as it was then,
// so that a file unchanged since is not read again.
//
// A record is trusted only when the whole cache file is sound and the file's absolute
// path, size, modification time and identity all equal the record's, and the record is
// not racy: a file modified less than three seconds before it was digested (or, by the
// clock, after) may have changed again within the time stamp's granularity unseen, so
// it is read again on the next run.
//
// Lookups are const and may run from several threads at once; everything that changes
// the cache (store, drop_unseen) belongs to one thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/core/io_error.hpp"
#include "src/lib/input/digest_store.hpp"
#include "src/lib/input/sha1_digest.hpp"
#include "src/platform/copy.hpp"

namespace romaudit::cache {

// The version of the rules that turn a file's bytes into its digest. Raise it with any
// change of them (kHeaderRules in src/lib/input/header_rule.hpp), so that no digest made
// under the old rules is reused.
inline constexpr std::uint32_t kDigestRulesVersion = 1;
// The version of the collection mode's header rules (kCollectionHeaderRules), kept per
// record, that only the collection mode reads by: a record made under other ones (or
// none) is read again there, and the other mode's records stay valid. Raise it with
// any change of them, together with the flag that stands for it in cache.cpp.
inline constexpr std::uint32_t kCollectionRulesVersion = 1;

// Too close to the digest's moment to trust the time stamp (FAT keeps 2 s).
inline constexpr std::int64_t kRacyWindowNs = 3'000'000'000;

// The scan's terms, kept as they are.
using romaudit::Digested;
using romaudit::Stamp;

// An archive member as the archive's directory declares it.
struct MemberKey {
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc32;
  friend bool operator==(const MemberKey&, const MemberKey&) = default;
};

struct MemberRecord {
  MemberKey key;
  Digested digested;
  friend bool operator==(const MemberRecord&, const MemberRecord&) = default;
};

struct FileRecord {
  Stamp stamp;
  std::int64_t digested_at_ns = 0;  // wall clock when reading began
  std::optional<Digested> whole;    // the file's own digest
  std::vector<MemberRecord> members;
  friend bool operator==(const FileRecord&, const FileRecord&) = default;
};

// A record whose time stamp can vouch for the file's content.
bool is_settled(const FileRecord& record);

class Cache {
 public:
  // The record for the file at the absolute path when it may be used instead of
  // reading the file: same stamp, and settled. nullptr otherwise.
  const FileRecord* find(std::string_view path, const Stamp& stamp) const;
  // A member of a trusted archive record, matched by name, size and stored CRC.
  static const MemberRecord* find_member(const FileRecord& archive, const MemberKey& key);

  // This run's record for the file (a trusted one again, or a fresh digest), replacing
  // any other; the file counts as seen.
  void store(std::string path, FileRecord record);
  // Drops the records of files in folder (an absolute path; its subfolders too when
  // recursive) that this run did not store: they are gone or were not scanned. Records
  // elsewhere stay, so that one cache serves several collections.
  void drop_unseen(std::string_view folder, bool recursive);

  // Whether the records differ from the file they were read from (a cache not read
  // from a sound file always counts as changed): an unchanged file need not be written.
  bool changed() const { return changed_; }

  std::size_t size() const { return records_.size(); }
  const FileRecord* record(std::string_view path) const;

  // The file's bytes, records in path order (the format is in cache.cpp).
  std::string encode() const;
  // The records of a whole, sound cache file, or why it cannot be trusted. The bytes
  // must start with the magic (see looks_like_cache).
  static std::expected<Cache, std::string> decode(std::string_view bytes);
  // Whether bytes start like a cache file: the magic, or a truncated piece of it.
  static bool looks_like_cache(std::string_view head);

 private:
  struct Entry {
    FileRecord record;
    bool seen = false;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const;
  };
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> records_;
  bool changed_ = true;
};

// The cache as one scan uses it: lookups and new digests by the paths the scan shows
// (the input text joined with the path below it), kept by their absolute form. recall
// and remember may be called from several digesting threads at once; the cache itself
// is changed only by finish, once the scan is over.
class ScanCache final : public DigestStore {
 public:
  // input: the input folder's text as given, which every scanned path starts with.
  ScanCache(Cache& cache, std::string_view input, std::string absolute_input);

  // The stored digest of an unchanged, settled file that holds every digest wanted:
  // the file need not be read.
  std::optional<Digested> recall(std::string_view path, const Stamp& stamp,
                                 ExtraDigests wanted) override;
  // The digest of a file read now; started_ns: the wall clock when reading began. The
  // CRC-32 and MD5 of the file's trusted record that this read did not make are kept.
  void remember(std::string_view path, const Stamp& stamp, std::int64_t started_ns,
                const Digested& digested) override;
  // The members of an unchanged, settled archive stand on its record; what the scan
  // takes becomes the new record, unchanged (time and all) when nothing was read now.
  std::unique_ptr<ArchiveDigestStore> archive(std::string_view path, const Stamp& stamp,
                                              std::int64_t started_ns) override;

  // Archives: a member's stored digest, when the archive file is unchanged and settled
  // and the member's name, size and stored CRC are the record's. Does not count the
  // archive as met: remember_archive does, with every member the scan took.
  std::optional<Digested> recall_member(std::string_view path, const Stamp& stamp,
                                        const MemberKey& key) const;
  // The record of an unchanged, settled archive, for Cache::find_member (one lookup for
  // all its members); nullptr otherwise. Valid until finish.
  const FileRecord* recall_archive(std::string_view path, const Stamp& stamp) const;
  void remember_archive(std::string_view path, const Stamp& stamp, std::int64_t started_ns,
                        std::optional<Digested> whole, std::vector<MemberRecord> members);

  // Stores this scan's records and drops those of files in the input folder (its
  // subfolders too when recursive) that the scan did not meet.
  void finish(bool recursive);

 private:
  std::string absolute(std::string_view path) const;

  Cache& cache_;
  std::string absolute_input_;
  std::size_t prefix_size_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, FileRecord>> records_;
};

// The cache named by -cache, as the run finds it.
struct Loaded {
  Cache cache;                         // empty unless the file was a sound cache
  std::optional<std::string> warning;  // a reason for a warning line
  bool may_write = true;               // false: the file is not ours, leave it alone
};

// Reads the cache file. Missing or empty: an empty cache, no warning. Not a cache (no
// magic), a folder or unreadable: a warning and the file is left alone. Damaged, of
// another format version or other digest rules: a warning, nothing trusted, and the
// file is replaced at the end.
Loaded load(std::string_view path);

// Writes the cache whole through a temporary file and a rename.
std::expected<void, IoError> save(const Cache& cache, std::string_view path);

// The cache of one run, from reading the file before the scan to saving it once the
// report stands. Warnings go to `warn` as whole lines; nothing here fails the run.
class RunCache {
 public:
  using Warn = std::function<void(const std::string& line)>;
  // Reads the cache file for a scan of input (the folder's text as given). Damage or a
  // foreign file is told now; the run then digests everything.
  RunCache(std::string_view path, std::string_view input, const Warn& warn);
  RunCache(const RunCache&) = delete;
  RunCache& operator=(const RunCache&) = delete;

  // For the scan; nullptr when the cache is not used.
  DigestStore* store() { return scan_ ? &*scan_ : nullptr; }
  // Once the scan is over: keeps its records, drops those of files it did not meet.
  void finish(bool recursive);
  // Whether save would write the file: it is ours and its records changed.
  bool needs_saving() const;
  // Writes the file; a failure is a warning.
  void save(const Warn& warn);

 private:
  std::string path_;
  Loaded loaded_;
  std::optional<ScanCache> scan_;
};

}  // namespace romaudit::cache
