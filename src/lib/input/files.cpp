#include "src/lib/input/files.hpp"

#include "src/lib/input/archive/file_source.hpp"
#include "src/lib/input/chd.hpp"
#include "src/lib/input/header_rule.hpp"
#include "src/lib/input/member_scan.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

namespace romaudit {

namespace {

// One buffer per digesting thread, so memory stays the same whatever the file sizes.
// Small enough to stay in cache between the read and the digest.
constexpr std::size_t kChunkSize = 256 * 1024;
// Reads into a buffer that starts a few bytes past a page boundary cost the kernel
// several times as much.
constexpr std::align_val_t kBufferAlignment{4096};

// A directory's entries, read to the end (or to a failure) before anything in it is
// looked at, so that only one listing is open however deep the tree.
struct Names {
  std::vector<platform::DirectoryEntry> entries;
  std::optional<IoError> error;  // fetching the entry after the last one failed
};

std::expected<Names, IoError> read_names(std::string_view directory) {
  auto listing = platform::DirectoryListing::open(directory);
  if (!listing) return std::unexpected(listing.error());
  Names out;
  for (;;) {
    auto entry = listing->next_entry();
    if (!entry) {
      out.error = std::move(entry.error());
      break;
    }
    if (!*entry) break;
    out.entries.push_back(std::move(**entry));
  }
  return out;
}

}  // namespace

std::expected<Listing, IoError> list_input(std::string_view directory, const ScanOptions& options) {
  auto top = read_names(directory);
  if (!top) return std::unexpected(top.error());

  struct Frame {
    std::string path;
    Names names;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{std::string(directory), std::move(*top), 0});
  Listing out;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.names.entries.size()) {
      // The folder's listing failed after these names: nothing after it is listed.
      if (frame.names.error) {
        if (options.unreadable != nullptr) {
          options.unreadable->push_back({frame.path, std::move(*frame.names.error)});
          stack.pop_back();
          continue;
        }
        out.error = std::move(frame.names.error);
        return out;
      }
      stack.pop_back();
      continue;
    }
    const platform::DirectoryEntry& entry = frame.names.entries[frame.next++];
    std::string path = platform::join_path(frame.path, entry.name);
    const std::size_t name_start = path.size() - entry.name.size();
    // What the listing did not tell is asked of the path; entries whose attributes
    // cannot be read (dangling links) are skipped.
    auto status = entry.status ? std::expected<platform::FileStatus, IoError>(*entry.status)
                               : platform::file_status(path);
    if (!status) continue;
    if (status->type == platform::FileType::Regular) {
      out.units.push_back(
          ScanUnit{std::move(path), name_start, status->size, status->id, status->mtime_ns});
    } else if (options.recursive && status->type == platform::FileType::Directory &&
               !status->is_link &&
               !(options.excluded_directory && status->id == options.excluded_directory)) {
      auto sub = read_names(path);
      if (!sub && options.unreadable != nullptr) {
        options.unreadable->push_back({std::move(path), std::move(sub.error())});
        continue;
      }
      if (!sub) {
        out.error = std::move(sub.error());
        return out;
      }
      // frame is not used past this point: the push may move it.
      stack.push_back(Frame{std::move(path), std::move(*sub), 0});
    }
  }
  return out;
}

void UnitDigester::AlignedFree::operator()(std::byte* p) const {
  ::operator delete(p, kBufferAlignment);
}

UnitDigester::UnitDigester(std::unique_ptr<std::byte, AlignedFree> buffer, bool archives)
    : buffer_(std::move(buffer)), sha1_(std::make_unique<platform::Sha1>()), archives_(archives) {}

std::expected<UnitDigester, IoError> UnitDigester::create(bool archives) {
  void* raw = ::operator new(kChunkSize, kBufferAlignment, std::nothrow);
  if (raw == nullptr) return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
  std::unique_ptr<std::byte, AlignedFree> buffer(static_cast<std::byte*>(raw));
  try {
    return UnitDigester(std::move(buffer), archives);
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
  }
}

std::expected<void, IoError> UnitDigester::digest(const ScanUnit& unit, std::vector<FileEntry>& out,
                                                  ProgressObserver* observer, DigestStore* cache,
                                                  ExtraDigests extra) {
  if (!extra.any()) {
    extra_.reset();
  } else if (!extra_ || extra_->wanted() != extra) {
    extra_ = std::make_unique<ExtraDigestState>(extra);
  } else {
    (void)extra_->finish();  // nothing of a unit that failed part-way carries over
  }
  // A unit whose identity is unknown cannot be told from another file at its path.
  std::optional<Stamp> stamp;
  if (cache != nullptr && unit.id) {
    stamp = Stamp{unit.size, unit.mtime_ns, *unit.id};
    // With archives, a stored digest of the whole file stands in only for a file that
    // is no archive: known once its first bytes are read.
    if (auto known = archives_ ? std::nullopt : cache->recall(unit.path, *stamp, extra)) {
      if (observer) {
        observer->on_file_started(unit.path, unit.size);
        observer->on_file_finished();
      }
      out.push_back(
          entry_of(FileEntry{unit.path, known->digest, unit.name_start, unit.size}, *known, extra));
      return {};
    }
  }
  // Before reading: a change made while the file is read then counts as racy.
  const std::int64_t started_ns = stamp ? platform::wall_clock_now_ns() : 0;

  auto file = platform::File::open_read(unit.path);
  if (!file) return std::unexpected(file.error());
  // Swapped for something else (a FIFO) since the listing: nothing to digest.
  if (!file->is_regular()) return {};
  auto size = file->size();
  if (observer) observer->on_file_started(unit.path, size ? *size : 0);

  const std::span<std::byte> buffer(buffer_.get(), kChunkSize);
  HeaderRuleDigest digester(*sha1_, extra_.get(), extra_ ? extra_->alternate() : nullptr);
  // Under the collection rules, what a CHD header says (no CHD: NotChd).
  std::expected<Sha1Digest, ChdError> chd = std::unexpected(ChdError{ChdError::Kind::NotChd});
  if (size) digester.expect_size(*size);
  bool first = true;
  for (;;) {
    auto got = file->read_full(buffer);
    if (!got) return std::unexpected(got.error());
    std::span<const std::byte> data = buffer.first(*got);
    if (first && archives_) {
      if (auto format = archive::sniff(data)) {
        if (!size) return std::unexpected(size.error());
        archive::FileSource source(std::move(*file), *size);
        return digest_archive_unit(unit, *format, source, out, observer, stamp ? cache : nullptr,
                                   stamp, started_ns);
      }
      if (stamp) {
        if (auto known = cache->recall(unit.path, *stamp, extra)) {
          if (observer) observer->on_file_finished();
          out.push_back(entry_of(FileEntry{unit.path, known->digest, unit.name_start, unit.size},
                                 *known, extra));
          return {};
        }
      }
    }
    if (first && extra.alternate)
      chd = chd_content_sha1(data.first(std::min(data.size(), kChdHeadSize)));
    if (observer) observer->on_bytes(data.size());
    first = false;
    digester.update(data);
    if (*got < buffer.size()) break;
  }
  const Sha1Digest digest = digester.finish();
  if (observer) observer->on_file_finished();
  Digested digested = digested_of(digest, digester, extra_.get());
  if (chd) {
    digested.alternate = *chd;
    digested.alternate_headerless = false;
    digested.alternate_chd = true;
  }
  // A CHD header that cannot be read: the file is matched by its own digest alone, with
  // a word why (and read again next time, to say it again).
  const bool bad_chd = !chd && chd.error().kind != ChdError::Kind::NotChd;
  if (stamp && !bad_chd) cache->remember(unit.path, *stamp, started_ns, digested);
  out.push_back(
      entry_of(FileEntry{unit.path, digest, unit.name_start, unit.size}, digested, extra));
  if (bad_chd) out.back().warning = chd.error().debug();
  return {};
}

std::expected<void, IoError> UnitDigester::digest_archive_unit(
    const ScanUnit& unit, archive::Format format, archive::Source& source,
    std::vector<FileEntry>& out, ProgressObserver* observer, DigestStore* cache,
    const std::optional<Stamp>& stamp, std::int64_t started_ns) {
  const std::unique_ptr<ArchiveDigestStore> members =
      cache != nullptr ? cache->archive(unit.path, *stamp, started_ns) : nullptr;
  auto damage =
      digest_archive(format, source, unit.path, out, *sha1_, observer, members.get(), extra_.get());
  if (!damage) return std::unexpected(damage.error());
  // Damaged members are left out of the record: they are read, and warned of, again.
  if (!*damage && members) members->keep();
  if (*damage) {
    // Its structure cannot be read: an ordinary file after all, with a word why.
    auto whole =
        digest_source(source, std::span(buffer_.get(), kChunkSize), *sha1_, observer, extra_.get());
    if (!whole) return std::unexpected(whole.error());
    FileEntry entry = entry_of(FileEntry{unit.path, whole->digest, unit.name_start, unit.size},
                               *whole, extra_ ? extra_->wanted() : ExtraDigests{});
    entry.warning = std::move((*damage)->reason);
    out.push_back(std::move(entry));
  }
  if (observer) observer->on_file_finished();
  return {};
}

namespace {

std::expected<std::vector<FileEntry>, IoError> digest_here(const Listing& listing,
                                                           const ScanOptions& options,
                                                           ProgressObserver* observer) {
  auto digester = UnitDigester::create(options.archives);
  if (!digester) return std::unexpected(digester.error());
  std::vector<FileEntry> files;
  for (const ScanUnit& unit : listing.units) {
    const std::size_t before = files.size();
    auto done = digester->digest(unit, files, observer, options.cache, extra_digests_of(options));
    if (!done && options.unreadable != nullptr) {
      // What an archive gave before the failure goes too.
      files.erase(files.begin() + static_cast<std::ptrdiff_t>(before), files.end());
      options.unreadable->push_back({unit.path, std::move(done.error())});
      continue;
    }
    if (!done) return std::unexpected(done.error());
  }
  if (listing.error) return std::unexpected(*listing.error);
  return files;
}

// Progress from every digesting thread, summed; the caller's thread passes it on.
struct Tally final : ProgressObserver {
  std::atomic<std::uint64_t> started{0};
  std::atomic<std::uint64_t> finished{0};
  std::atomic<std::uint64_t> bytes{0};
  void on_file_started(std::string_view, std::uint64_t) override {
    started.fetch_add(1, std::memory_order_relaxed);
  }
  void on_bytes(std::uint64_t count) override { bytes.fetch_add(count, std::memory_order_relaxed); }
  void on_file_finished() override { finished.fetch_add(1, std::memory_order_relaxed); }
};

// What one unit gave; each slot is written by the one thread that took the unit.
struct Slot {
  std::vector<FileEntry> entries;
  std::optional<IoError> error;
  // An exception (a failed allocation) that the calling thread rethrows in its turn, as
  // it would have met it digesting alone.
  std::exception_ptr exception;
};

class Pool {
 public:
  Pool(const Listing& listing, const ScanOptions& options)
      : units_(listing.units),
        cancelled_(options.cancelled),
        cache_(options.cache),
        options_(&options),
        unreadable_(options.unreadable),
        slots_(units_.size()) {}

  // Takes units in listing order until none is left, one has failed at a lower
  // index, or the scan is cancelled.
  void work(UnitDigester& digester) {
    for (;;) {
      if (cancelled_ != nullptr && cancelled_->load(std::memory_order_relaxed)) break;
      const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= units_.size() || i > failed_at_.load(std::memory_order_relaxed)) break;
      bool failed = false;
      try {
        auto done = digester.digest(units_[i], slots_[i].entries, &tally_, cache_,
                                    extra_digests_of(*options_));
        if (!done) {
          slots_[i].error = std::move(done.error());
          // Left out later, in listing order, when the scan goes on without it.
          failed = unreadable_ == nullptr;
        }
      } catch (...) {
        slots_[i].exception = std::current_exception();
        failed = true;
      }
      if (failed) {
        std::size_t lowest = failed_at_.load(std::memory_order_relaxed);
        while (i < lowest && !failed_at_.compare_exchange_weak(lowest, i)) {
        }
      }
    }
    std::lock_guard lock(mutex_);
    ++finished_workers_;
    all_done_.notify_all();
  }

  // Until `workers` threads have finished: passes the summed progress on.
  void wait(std::size_t workers, ProgressObserver* observer) {
    std::unique_lock lock(mutex_);
    for (;;) {
      const bool done = all_done_.wait_for(lock, std::chrono::milliseconds(50),
                                           [&] { return finished_workers_ == workers; });
      if (observer) forward(*observer);
      if (done) return;
    }
  }

  // Entries in listing order, or the first error in listing order.
  std::expected<std::vector<FileEntry>, IoError> result() {
    std::size_t total = 0;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      Slot& slot = slots_[i];
      if (slot.exception) std::rethrow_exception(slot.exception);
      if (slot.error && unreadable_ != nullptr) {
        slot.entries.clear();
        unreadable_->push_back({units_[i].path, std::move(*slot.error)});
        continue;
      }
      if (slot.error) return std::unexpected(*slot.error);
      total += slot.entries.size();
    }
    std::vector<FileEntry> files;
    files.reserve(total);
    for (Slot& slot : slots_) {
      for (FileEntry& entry : slot.entries) files.push_back(std::move(entry));
    }
    return files;
  }

 private:
  void forward(ProgressObserver& observer) {
    const std::uint64_t started = tally_.started.load(std::memory_order_relaxed);
    for (; shown_started_ < started && shown_started_ < units_.size(); ++shown_started_) {
      const ScanUnit& unit = units_[shown_started_];
      observer.on_file_started(unit.path, unit.size);
    }
    const std::uint64_t bytes = tally_.bytes.load(std::memory_order_relaxed);
    if (bytes > shown_bytes_) {
      observer.on_bytes(bytes - shown_bytes_);
      shown_bytes_ = bytes;
    }
    const std::uint64_t finished = tally_.finished.load(std::memory_order_relaxed);
    for (; shown_finished_ < finished; ++shown_finished_) observer.on_file_finished();
  }

  const std::vector<ScanUnit>& units_;
  const std::atomic<bool>* cancelled_;
  DigestStore* cache_;
  const ScanOptions* options_;
  std::vector<Unreadable>* unreadable_;
  std::vector<Slot> slots_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> failed_at_{std::numeric_limits<std::size_t>::max()};
  Tally tally_;
  std::mutex mutex_;
  std::condition_variable all_done_;
  std::size_t finished_workers_ = 0;
  std::uint64_t shown_started_ = 0;
  std::uint64_t shown_bytes_ = 0;
  std::uint64_t shown_finished_ = 0;
};

std::expected<std::vector<FileEntry>, IoError> digest_on_threads(const Listing& listing,
                                                                 const ScanOptions& options,
                                                                 ProgressObserver* observer) {
  // More threads than units would only wait; past a few hundred, threads only add
  // memory (a buffer each), never speed.
  constexpr std::size_t kMaxThreads = 256;
  const std::size_t wanted =
      std::max<std::size_t>(1, std::min({options.threads, listing.units.size(), kMaxThreads}));
  std::vector<UnitDigester> digesters;
  digesters.reserve(wanted);
  for (std::size_t i = 0; i < wanted; ++i) {
    auto digester = UnitDigester::create(options.archives);
    if (!digester) return std::unexpected(digester.error());
    digesters.push_back(std::move(*digester));
  }

  Pool pool(listing, options);
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  for (UnitDigester& digester : digesters) {
    try {
      threads.emplace_back([&pool, &digester] { pool.work(digester); });
    } catch (const std::system_error&) {
      // Fewer threads than asked: the ones running take all the units.
      break;
    }
  }
  if (threads.empty()) {
    pool.work(digesters.front());
    pool.wait(1, observer);
  } else {
    pool.wait(threads.size(), observer);
  }
  for (std::thread& thread : threads) thread.join();

  auto files = pool.result();
  if (!files) return std::unexpected(files.error());
  if (listing.error) return std::unexpected(*listing.error);
  return files;
}

}  // namespace

std::expected<std::vector<FileEntry>, IoError> digest_listing(const Listing& listing,
                                                              const ScanOptions& options,
                                                              ProgressObserver* observer) {
  if (options.threads == 0) return digest_here(listing, options, observer);
  return digest_on_threads(listing, options, observer);
}

std::expected<std::vector<FileEntry>, IoError> scan_input(std::string_view directory,
                                                          const ScanOptions& options,
                                                          ProgressObserver* observer,
                                                          Listing* kept) {
  auto listing = list_input(directory, options);
  if (!listing) return std::unexpected(listing.error());
  if (observer) {
    std::uint64_t bytes = 0;
    for (const ScanUnit& unit : listing->units) bytes += unit.size;
    observer->on_listed(listing->units.size(), bytes);
  }
  auto files = digest_listing(*listing, options, observer);
  if (kept != nullptr) *kept = std::move(*listing);
  return files;
}

std::expected<std::vector<FileEntry>, IoError> scan_input_directory(std::string_view directory,
                                                                    ProgressObserver* observer) {
  return scan_input(directory, ScanOptions{}, observer);
}

}  // namespace romaudit
