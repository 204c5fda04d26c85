#pragma once
// The input scan: the input directory listed into units of work, then each unit
// digested, on the calling thread or on a pool of threads, with the same result.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/io_error.hpp"
#include "src/lib/input/archive/archive.hpp"
#include "src/lib/input/digest_store.hpp"
#include "src/lib/input/file_entry.hpp"
#include "src/lib/input/header_rule.hpp"
#include "src/lib/input/sha1_digest.hpp"
#include "src/lib/progress_observer.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

// A file or folder the scan could not open or read, when it goes on without it.
struct Unreadable {
  std::string path;
  IoError error;
};

struct ScanOptions {
  // Archives are read as their members.
  bool archives = false;
  // Subfolders are entered, depth first; links to folders never.
  bool recursive = false;
  // A folder never entered (the output folder, when it lies inside the input).
  std::optional<platform::FileId> excluded_directory;
  // Digesting threads besides the caller, which then only waits and reports
  // progress; 0 digests on the calling thread alone.
  std::size_t threads = 0;
  // Set by another thread to end the scan early (its result is then not used).
  const std::atomic<bool>* cancelled = nullptr;
  // Digests kept from earlier runs: an unchanged file is not read again, and every
  // file read is remembered.
  DigestStore* cache = nullptr;
  // When set, a subfolder or file that cannot be opened or read is left out and
  // recorded here (the listing's in the order met, then the files' in listing order)
  // instead of ending the scan; only the input folder's own listing still does.
  std::vector<Unreadable>* unreadable = nullptr;
  // When set, the digests besides the SHA-1 that each unit gets from the moment it is
  // taken (kExtraCrc, kExtraMd5, kExtraAlternate): another thread may ask for them while
  // the scan runs. The cache stands in only for a file whose record holds them all.
  const std::atomic<unsigned>* extra_digests = nullptr;
};

inline constexpr unsigned kExtraCrc = 1;
inline constexpr unsigned kExtraMd5 = 2;
inline constexpr unsigned kExtraAlternate = 4;  // the collection header rules' digest
inline ExtraDigests extra_digests_of(const ScanOptions& options) {
  if (options.extra_digests == nullptr) return {};
  const unsigned bits = options.extra_digests->load(std::memory_order_acquire);
  return ExtraDigests{(bits & kExtraCrc) != 0, (bits & kExtraMd5) != 0,
                      (bits & kExtraAlternate) != 0};
}

// One file to digest, with what the listing learnt of it.
struct ScanUnit {
  std::string path;            // as shown: the input text joined with the path below it
  std::size_t name_start = 0;  // where its own name (last component) begins in path
  std::uint64_t size = 0;
  std::optional<platform::FileId> id;
  std::int64_t mtime_ns = 0;
};

// The listing in order. When listing failed part-way, the units listed before the
// failure and then the error, which ends the run unless a unit before it fails first.
struct Listing {
  std::vector<ScanUnit> units;
  std::optional<IoError> error;
};

// Lists the input directory (and with options.recursive its subfolders) into units.
// Only the input directory's own listing failing to open is an immediate error.
std::expected<Listing, IoError> list_input(std::string_view directory, const ScanOptions& options);

// Digests units, one at a time, into a page-aligned buffer of its own; one per
// thread.
class UnitDigester {
 public:
  // Fails with OutOfMemory when the buffer cannot be had. With `archives`, a file whose
  // first bytes announce an archive gives its members.
  static std::expected<UnitDigester, IoError> create(bool archives = false);

  // Appends what the unit gives: for a plain file one entry, none when it turned out
  // not to be a regular file once opened; for an archive one per member in the
  // archive's order (for one whose structure cannot be read, the file's own entry with
  // a warning).
  // With a cache, an unchanged file's stored digest stands in for reading it (with
  // archives, once its first bytes show it is no archive); an unchanged archive's
  // members' stored digests stand in for decompressing them.
  // With extra digests, every entry carries them (and those its cache record holds
  // beyond them).
  std::expected<void, IoError> digest(const ScanUnit& unit, std::vector<FileEntry>& out,
                                      ProgressObserver* observer, DigestStore* cache = nullptr,
                                      ExtraDigests extra = {});

 private:
  struct AlignedFree {
    void operator()(std::byte* p) const;
  };
  UnitDigester(std::unique_ptr<std::byte, AlignedFree> buffer, bool archives);
  std::expected<void, IoError> digest_archive_unit(const ScanUnit& unit, archive::Format format,
                                                   archive::Source& source,
                                                   std::vector<FileEntry>& out,
                                                   ProgressObserver* observer, DigestStore* cache,
                                                   const std::optional<Stamp>& stamp,
                                                   std::int64_t started_ns);

  std::unique_ptr<std::byte, AlignedFree> buffer_;
  std::unique_ptr<platform::Sha1> sha1_;
  std::unique_ptr<ExtraDigestState> extra_;  // for the unit being digested, if any
  bool archives_ = false;
};

// Digests the listing's units into entries in listing order; the first error in
// listing order (a unit's, or the listing's own after its units) ends it.
std::expected<std::vector<FileEntry>, IoError> digest_listing(const Listing& listing,
                                                              const ScanOptions& options,
                                                              ProgressObserver* observer);

// Lists and digests; the listing is left in *listing when given (for units to be
// digested again).
std::expected<std::vector<FileEntry>, IoError> scan_input(std::string_view directory,
                                                          const ScanOptions& options,
                                                          ProgressObserver* observer = nullptr,
                                                          Listing* listing = nullptr);

// The plain scan: the directory's own files, on the calling thread.
std::expected<std::vector<FileEntry>, IoError> scan_input_directory(
    std::string_view directory, ProgressObserver* observer = nullptr);

}  // namespace romaudit
