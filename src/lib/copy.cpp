// Copying the found roms' files into the output directory under their catalogue names.
#include "src/lib/copy.hpp"
#include "src/lib/copy/steps.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/core/hash.hpp"
#include "src/lib/input/archives.hpp"
#include "src/lib/input/header.hpp"
#include "src/lib/mod.hpp"
#include "src/lib/progress.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

namespace {

// The copy's pieces: whole buffers keep the header test on the file's true first
// bytes; a few of them let reading and writing run ahead of the digest.
constexpr std::size_t kChunkSize = 1024 * 1024;
constexpr std::size_t kChunks = 4;

// Reads files to their end, handing every piece to a sink and digesting it as the
// scan does. When threads are allowed (the run asked for -jobs), a file larger than one
// piece is digested on a thread of its own while the next pieces are read and written,
// so that a copy takes about as long as the slower of the two rather than both; the
// plain run stays on the main thread. Memory: kChunks pieces, whatever the file sizes.
class Streamer {
 public:
  explicit Streamer(bool threaded) : no_thread_(!threaded) {}
  Streamer(const Streamer&) = delete;
  Streamer& operator=(const Streamer&) = delete;
  ~Streamer() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_worker_.notify_one();
    worker_.join();
  }

  // The digest of what was read; every piece went to sink (which may fail) first.
  template <typename Sink>
  std::expected<Sha1Digest, IoError> stream(platform::File& file, Sink&& sink) {
    if (!buffers_) {
      buffers_.reset(new (std::nothrow) std::byte[kChunkSize * kChunks]);
      if (!buffers_) return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
    }
    // For each buffer, the count of pieces digested once its piece is.
    std::size_t tickets[kChunks] = {};
    // However the loop ends, no piece may be left to digest when this returns, and the
    // next file's digest starts afresh.
    struct Drain {
      Streamer& streamer;
      bool finished = false;
      ~Drain() {
        streamer.wait_for(streamer.submitted_);
        if (!finished) (void)streamer.sha1_.finish();
      }
    } drain{*this};
    for (std::size_t index = 0;; ++index) {
      const std::size_t slot = index % kChunks;
      const std::span<std::byte> buffer(buffers_.get() + slot * kChunkSize, kChunkSize);
      wait_for(tickets[slot]);  // the piece this buffer held before is digested
      auto got = file.read_full(buffer);
      if (!got) return std::unexpected(got.error());
      const std::span<const std::byte> data = buffer.first(*got);
      const std::span<const std::byte> digested =
          index == 0 && has_header(data) ? data.subspan(kHeaderSize) : data;
      const bool last = *got < buffer.size();
      if (index == 0 && last) {
        // A single piece: nothing to overlap.
        sha1_.update(digested);
      } else {
        tickets[slot] = submit(digested);
      }
      if (auto taken = sink(data); !taken) return std::unexpected(taken.error());
      if (last) break;
    }
    wait_for(submitted_);
    Sha1Digest digest;
    digest.bytes = sha1_.finish();
    drain.finished = true;
    return digest;
  }

 private:
  // Queues the piece for the worker; the ticket to wait for.
  std::size_t submit(std::span<const std::byte> data) {
    if (!worker_.joinable() && !no_thread_) {
      try {
        worker_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        no_thread_ = true;
      }
    }
    if (no_thread_) {
      sha1_.update(data);
      std::lock_guard lock(mutex_);
      digested_ = ++submitted_;
      return submitted_;
    }
    {
      std::lock_guard lock(mutex_);
      pending_[submitted_ % kChunks] = data;
      ++submitted_;
    }
    wake_worker_.notify_one();
    return submitted_;
  }

  void wait_for(std::size_t ticket) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return digested_ >= ticket; });
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_worker_.wait(lock, [this] { return stopping_ || digested_ < submitted_; });
      if (digested_ == submitted_) return;  // stopping, nothing left
      const std::span<const std::byte> data = pending_[digested_ % kChunks];
      lock.unlock();
      if (!data.empty()) sha1_.update(data);
      lock.lock();
      ++digested_;
      done_.notify_one();
    }
  }

  std::unique_ptr<std::byte[]> buffers_;
  platform::Sha1 sha1_;  // the worker's while pieces are pending, otherwise the caller's
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable wake_worker_, done_;
  std::span<const std::byte> pending_[kChunks];
  // Pieces over the streamer's life; submitted_ is written by the caller's thread only.
  std::size_t submitted_ = 0, digested_ = 0;
  bool stopping_ = false;
  bool no_thread_;
};

std::expected<platform::File, IoError> open_source(std::string_view path) {
  auto file = platform::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  if (!file->is_regular()) {
    return std::unexpected(IoError::with_message(
        ErrorKind::InvalidInput,
        "the source path is neither a regular file nor a symlink to a regular file"));
  }
  return file;
}

struct FileIdHash {
  std::size_t operator()(const platform::FileId& id) const {
    return static_cast<std::size_t>(seeded_hash(&id, sizeof id));
  }
};

// A copy made up to the point where it changes what is under the destination's name.
struct Prepared {
  enum class Action : std::uint8_t {
    Nothing,  // the destination already is the source file
    Respell,  // ... under a name spelt otherwise
    Install,  // the verified copy waits in its temporary file
    InPlace,  // only writing the destination in place can do: not started
  } action = Action::Nothing;
  std::optional<platform::ReplacingFile> file;
  std::optional<std::int64_t> modified_ns;
};

// Everything of a copy that leaves the destination as it is: with in_place_allowed
// false, a destination to be written in place is left to the caller.
std::expected<Prepared, IoError> prepare(Streamer& streamer, std::string_view source,
                                         std::string_view destination, const Sha1Digest& verified,
                                         bool in_place_allowed) {
  auto in = open_source(source);
  if (!in) return std::unexpected(in.error());
  auto source_id = in->identity();
  if (!source_id) return std::unexpected(source_id.error());
  const std::optional<platform::FileId> destination_id = platform::entry_identity(destination);
  if (destination_id == *source_id) {
    // Already in place (the output is the input folder, or a link to it); only a name
    // spelt otherwise for the same entry is corrected.
    return Prepared{platform::entry_identity(source) == destination_id ? Prepared::Action::Respell
                                                                       : Prepared::Action::Nothing,
                    std::nullopt, std::nullopt};
  }

  auto out = platform::ReplacingFile::create(destination);
  if (!out) return std::unexpected(out.error());
  if (out->in_place()) {
    if (!in_place_allowed) return Prepared{Prepared::Action::InPlace, std::nullopt, std::nullopt};
    // What is written in place cannot be taken back: make sure of the bytes first,
    // then read them again from the start.
    auto checked = streamer.stream(*in, [](auto) -> std::expected<void, IoError> { return {}; });
    if (!checked) return std::unexpected(checked.error());
    if (*checked != verified) return std::unexpected(changed_since_verified(source));
    in = open_source(source);
    if (!in) return std::unexpected(in.error());
    if (in->identity() != source_id) return std::unexpected(changed_since_verified(source));
  }
  auto digest =
      streamer.stream(*in, [&out](std::span<const std::byte> data) { return out->write(data); });
  if (!digest) return std::unexpected(digest.error());
  if (*digest != verified) return std::unexpected(changed_since_verified(source));
  auto modified = in->modified_ns();
  return Prepared{Prepared::Action::Install, std::move(*out),
                  modified ? std::optional<std::int64_t>(*modified) : std::nullopt};
}

// Puts a prepared copy under the destination's name.
std::expected<void, IoError> finish(Prepared& prepared, std::string_view source,
                                    std::string_view destination) {
  switch (prepared.action) {
    case Prepared::Action::Respell:
      return platform::respell(source, destination);
    case Prepared::Action::Install:
      return prepared.file->install(prepared.modified_ns);
    case Prepared::Action::Nothing:
    case Prepared::Action::InPlace:
      break;
  }
  return {};
}

std::expected<void, IoError> copy_verified(Streamer& streamer, std::string_view source,
                                           std::string_view destination,
                                           const Sha1Digest& verified) {
  auto prepared = prepare(streamer, source, destination, verified, true);
  if (!prepared) return std::unexpected(prepared.error());
  return finish(*prepared, source, destination);
}

// A member's bytes streamed out of its archive into the replacing file.
struct ToReplacingFile final : MemberSink {
  platform::ReplacingFile* file = nullptr;
  std::expected<void, IoError> write(std::span<const std::byte> bytes) override {
    if (file == nullptr) return {};
    return file->write(bytes);
  }
};

// prepare() for a found archive member: extracted, checked, with its stored time.
std::expected<Prepared, IoError> prepare_member(const FileEntry& source,
                                                std::string_view destination,
                                                bool in_place_allowed) {
  const std::optional<platform::FileId> destination_id = platform::entry_identity(destination);
  if (destination_id && destination_id == platform::file_identity(archive_of(source)))
    return std::unexpected(would_replace_each_other(destination));
  auto out = platform::ReplacingFile::create(destination);
  if (!out) return std::unexpected(out.error());
  ToReplacingFile sink;
  if (out->in_place()) {
    if (!in_place_allowed) return Prepared{Prepared::Action::InPlace, std::nullopt, std::nullopt};
    // Made sure of before anything is written in place, then extracted again.
    if (auto checked = extract_member(source, source.digest, sink); !checked)
      return std::unexpected(checked.error());
  }
  sink.file = &*out;
  if (auto extracted = extract_member(source, source.digest, sink); !extracted)
    return std::unexpected(extracted.error());
  return Prepared{Prepared::Action::Install, std::move(*out), source.member->mtime_ns};
}

std::expected<Prepared, IoError> prepare_file(Streamer& streamer, const FileEntry& source,
                                              std::string_view destination, bool in_place_allowed) {
  if (source.member) return prepare_member(source, destination, in_place_allowed);
  return prepare(streamer, source.path, destination, source.digest, in_place_allowed);
}

// prepare() for several members of one archive, extracted in one walk: a solid block
// is decoded once for all of them, not once per member.
std::vector<std::expected<Prepared, IoError>> prepare_members(
    const std::vector<const Step*>& steps) {
  struct Targets final : MemberTargets {
    const std::vector<const Step*>& steps;
    std::vector<std::optional<std::expected<Prepared, IoError>>> results;
    std::optional<platform::ReplacingFile> current;
    bool in_place = false;
    ToReplacingFile sink;

    explicit Targets(const std::vector<const Step*>& s) : steps(s), results(s.size()) {}
    std::expected<MemberSink*, IoError> open(std::size_t i) override {
      const FileEntry& source = *steps[i]->source;
      const std::string& destination = steps[i]->destination;
      const std::optional<platform::FileId> destination_id = platform::entry_identity(destination);
      if (destination_id && destination_id == platform::file_identity(archive_of(source)))
        return std::unexpected(would_replace_each_other(destination));
      auto out = platform::ReplacingFile::create(destination);
      if (!out) return std::unexpected(out.error());
      // Written in place only once every earlier copy is in place: left to the caller.
      in_place = out->in_place();
      current.emplace(std::move(*out));
      sink.file = in_place ? nullptr : &*current;
      return &sink;
    }
    void done(std::size_t i, std::expected<void, IoError> result) override {
      if (!result) {
        results[i] = std::unexpected(std::move(result.error()));
      } else if (in_place) {
        results[i] = Prepared{Prepared::Action::InPlace, std::nullopt, std::nullopt};
      } else {
        results[i] = Prepared{Prepared::Action::Install, std::move(*current),
                              steps[i]->source->member->mtime_ns};
      }
      current.reset();
      in_place = false;
    }
  } targets(steps);
  std::vector<const FileEntry*> entries;
  std::vector<Sha1Digest> verified;
  for (const Step* step : steps) {
    entries.push_back(step->source);
    verified.push_back(step->source->digest);
  }
  (void)extract_members(entries, verified, targets);
  std::vector<std::expected<Prepared, IoError>> out;
  out.reserve(steps.size());
  for (auto& result : targets.results) out.push_back(std::move(*result));
  return out;
}

std::expected<void, IoError> copy_file(Streamer& streamer, const FileEntry& source,
                                       std::string_view destination) {
  auto prepared = prepare_file(streamer, source, destination, true);
  if (!prepared) return std::unexpected(prepared.error());
  return finish(*prepared, source.path, destination);
}

// Copies prepared side by side, each on a thread with its own streamer, so that a
// collection of large files is not held to one digest at a time. Whatever runs here
// writes only temporary files; the caller puts them in place one by one, in order.
class CopyPool {
 public:
  // One copy, or several members of one archive read in one walk.
  struct Job {
    std::vector<const Step*> steps;
    std::optional<std::vector<std::expected<Prepared, IoError>>> result;
  };

  explicit CopyPool(std::size_t threads) : streamer_(false) {
    for (std::size_t i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        break;  // fewer threads, or none: wait() then prepares on the caller's
      }
    }
  }
  CopyPool(const CopyPool&) = delete;
  CopyPool& operator=(const CopyPool&) = delete;
  ~CopyPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_workers_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  std::size_t width() const { return workers_.empty() ? 1 : workers_.size(); }

  void submit(Job& job) {
    if (workers_.empty()) return;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&job);
    }
    wake_workers_.notify_one();
  }

  // The job's results, once prepared, one per step.
  std::vector<std::expected<Prepared, IoError>> wait(Job& job) {
    if (workers_.empty()) {
      job.result = prepare_job(streamer_, job);
    } else {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&] { return job.result.has_value(); });
    }
    return std::move(*job.result);
  }

 private:
  static std::vector<std::expected<Prepared, IoError>> prepare_job(Streamer& streamer,
                                                                   const Job& job) {
    if (job.steps.size() > 1) return prepare_members(job.steps);
    std::vector<std::expected<Prepared, IoError>> out;
    out.push_back(prepare_file(streamer, *job.steps[0]->source, job.steps[0]->destination, false));
    return out;
  }

  void run() {
    Streamer streamer(true);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_workers_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job& job = *queue_.front();
      queue_.pop_front();
      lock.unlock();
      std::vector<std::expected<Prepared, IoError>> result = prepare_job(streamer, job);
      lock.lock();
      job.result = std::move(result);
      done_.notify_all();
    }
  }

  std::vector<std::thread> workers_;
  Streamer streamer_;  // the caller's, when no thread could be had
  std::mutex mutex_;
  std::condition_variable wake_workers_, done_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
};

// How many copies run side by side: enough to overlap a few large files' digests.
constexpr std::size_t kCopiesAtOnce = 4;
// How many members of one archive one walk extracts at most: each waits in a temporary
// file until its turn to be put in place.
constexpr std::size_t kMembersPerWalk = 16;

}  // namespace

IoError changed_since_verified(std::string_view path) {
  return IoError::with_message(ErrorKind::InvalidData,
                               "file changed since it was verified: " + std::string(path));
}

IoError would_replace_each_other(std::string_view destination) {
  return IoError::with_message(ErrorKind::Uncategorized,
                               "files would replace each other: " + std::string(destination));
}

std::string_view archive_of(const FileEntry& file) {
  return std::string_view(file.path).substr(0, file.member->archive_path_size);
}

std::expected<void, IoError> copy_entry_verified(const FileEntry& source,
                                                 std::string_view destination) {
  Streamer streamer(false);
  return copy_file(streamer, source, destination);
}

std::expected<void, IoError> copy_file_verified(std::string_view source,
                                                std::string_view destination,
                                                const Sha1Digest& verified) {
  Streamer streamer(false);
  return copy_verified(streamer, source, destination, verified);
}

// One step per game folder to create and per found rom to copy, in walk order.
std::vector<Step> plan_steps(const Verification& verification, std::string_view output_directory) {
  std::vector<Step> steps;
  for (const GameEntry& game : verification.games()) {
    const std::vector<RomEntry>& roms = game.result.roms();
    std::string folder(output_directory);
    if (roms.size() >= 2) {
      // A name that would lead outside the output directory (or, on Windows, to a
      // device) is no path of ours: the game is left out without a word.
      if (!platform::is_confined_name(game.name)) continue;
      folder = platform::join_path(output_directory, game.name);
      steps.push_back(Step{folder, nullptr, {}, {}, {}, {}});
    }
    for (const RomEntry& rom : roms) {
      const RomStatus& status = rom.status;
      if (status.kind == RomStatus::Kind::Missing || status.file == nullptr) continue;
      if (!platform::is_confined_name(status.rom_name)) continue;
      std::string destination = platform::join_path(folder, status.rom_name);
      std::optional<platform::FileId> destination_id = platform::entry_identity(destination);
      // A member is read out of its archive: the archive is what must stay unreplaced
      // until every member to be copied from it has been read.
      const std::string_view read_from =
          status.file->member ? archive_of(*status.file) : std::string_view(status.file->path);
      steps.push_back(Step{{},
                           status.file,
                           std::move(destination),
                           platform::entry_identity(read_from),
                           platform::file_identity(read_from),
                           destination_id});
    }
  }

  return steps;
}

CopyOrder order_steps(const std::vector<Step>& steps) {
  // With the output in the input folder, a destination can be an input file that
  // another copy has yet to read (a.bin copied to b.bin while b.bin belongs under
  // c.bin): replacing it first would copy the wrong content and lose the file. Such
  // a copy waits on its destination, and each finished read releases the copies
  // waiting on what it read, so that ordering a chain costs no more than its length.
  std::unordered_map<platform::FileId, std::size_t, FileIdHash> unread;
  const auto keys_of = [](const Step& step) {
    std::vector<platform::FileId> keys;
    if (step.source_entry_id) keys.push_back(*step.source_entry_id);
    if (step.source_id && step.source_id != step.source_entry_id) keys.push_back(*step.source_id);
    return keys;
  };
  for (const Step& step : steps)
    for (const platform::FileId& key : keys_of(step)) ++unread[key];
  const auto must_wait = [&unread](const Step& step) {
    if (!step.destination_id || step.destination_id == step.source_id ||
        step.destination_id == step.source_entry_id)
      return false;
    const auto found = unread.find(*step.destination_id);
    return found != unread.end() && found->second > 0;
  };

  // The order the copies are made in: walk order, each copy that waits placed right
  // after the one whose read releases it.
  std::unordered_map<platform::FileId, std::vector<std::size_t>, FileIdHash> waiters;
  CopyOrder result;
  std::vector<bool>& waiting = result.waiting;
  waiting.assign(steps.size(), false);
  std::size_t& still_waiting = result.still_waiting;
  std::vector<std::size_t>& order = result.order;
  std::vector<std::size_t> ready;
  order.reserve(steps.size());
  const auto place_from = [&](std::size_t first) {
    ready.push_back(first);
    while (!ready.empty()) {
      const std::size_t index = ready.back();
      ready.pop_back();
      order.push_back(index);
      for (const platform::FileId& key : keys_of(steps[index])) {
        if (--unread[key] > 0) continue;
        const auto released = waiters.find(key);
        if (released == waiters.end()) continue;
        for (std::size_t waiter : released->second) {
          waiting[waiter] = false;
          --still_waiting;
          ready.push_back(waiter);
        }
        waiters.erase(released);
      }
    }
  };
  // A member whose rom's place is its own archive: copying it would replace the archive
  // it is read from. Refused as files that would replace each other are.
  const auto replaces_own_archive = [](const Step& step) {
    return step.source != nullptr && step.source->member && step.destination_id &&
           (step.destination_id == step.source_id || step.destination_id == step.source_entry_id);
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (!step.folder.empty()) {
      order.push_back(i);
    } else if (replaces_own_archive(step)) {
      waiting[i] = true;
      ++still_waiting;
    } else if (must_wait(step)) {
      waiters[*step.destination_id].push_back(i);
      waiting[i] = true;
      ++still_waiting;
    } else {
      place_from(i);
    }
  }

  return result;
}

namespace {

// What the copies will read, for the progress line: each rom's file, or its member.
ProgressTotals copy_totals(const std::vector<Step>& steps) {
  ProgressTotals totals;
  for (const Step& step : steps) {
    if (step.source == nullptr) continue;
    ++totals.files;
    totals.bytes += step.source->size;
  }
  return totals;
}

std::expected<void, IoError> run_steps(const std::vector<Step>& steps,
                                       const std::vector<std::size_t>& order, bool threaded,
                                       ScanObserver* observer) {
  // With threads, copies are prepared side by side (without, one after the other on this
  // thread), but put in place one by one in that order, each only once every earlier one
  // is: a failure ends the run with what the earlier copies left, and no later copy is
  // put in place. A later copy never reads a file that an
  // earlier one replaces (the order sees to that). Folders, and the rare copy that must
  // write its destination in place, wait until all earlier copies are in place.
  CopyPool pool(threaded ? kCopiesAtOnce : 0);
  std::deque<CopyPool::Job> window;
  Streamer streamer(threaded);
  const auto complete_oldest = [&]() -> std::expected<void, IoError> {
    CopyPool::Job& job = window.front();
    auto results = pool.wait(job);
    std::expected<void, IoError> done;
    for (std::size_t k = 0; k < results.size() && done; ++k) {
      const Step& step = *job.steps[k];
      auto& prepared = results[k];
      if (!prepared) {
        done = std::unexpected(prepared.error());
      } else if (prepared->action == Prepared::Action::InPlace) {
        done = copy_file(streamer, *step.source, step.destination);
      } else {
        done = finish(*prepared, step.source->path, step.destination);
      }
      if (done && observer) {
        observer->on_file_started(step.source->path, step.source->size);
        observer->on_bytes(step.source->size);
        observer->on_file_finished();
      }
    }
    window.pop_front();
    return done;
  };
  // Ends with the first failure, once the copies still being prepared are done and
  // their temporary files removed.
  const auto fail = [&](IoError error) -> std::expected<void, IoError> {
    for (CopyPool::Job& job : window) (void)pool.wait(job);
    window.clear();
    return std::unexpected(std::move(error));
  };
  for (std::size_t next = 0; next < order.size();) {
    const Step& step = steps[order[next++]];
    if (!step.folder.empty()) {
      while (!window.empty())
        if (auto done = complete_oldest(); !done) return fail(done.error());
      if (auto created = platform::create_directory_all(step.folder); !created)
        return fail(created.error());
      continue;
    }
    std::vector<const Step*> job{&step};
    // The members of one archive that come next in the order go along.
    while (step.source->member && step.source_id && next < order.size() &&
           job.size() < kMembersPerWalk) {
      const Step& other = steps[order[next]];
      if (!other.folder.empty() || !other.source->member || other.source_id != step.source_id)
        break;
      job.push_back(&other);
      ++next;
    }
    window.push_back(CopyPool::Job{std::move(job), std::nullopt});
    pool.submit(window.back());
    if (window.size() >= pool.width())
      if (auto done = complete_oldest(); !done) return fail(done.error());
  }
  while (!window.empty())
    if (auto done = complete_oldest(); !done) return fail(done.error());

  return {};
}

}  // namespace

std::expected<void, IoError> copy_to_output(Verification verification,
                                            std::string_view output_directory, bool threaded,
                                            ScanObserver* observer) {
  // An empty text names no directory, as for the input directory: it is refused rather
  // than taken as the current one, which would scatter the copies there.
  if (output_directory.empty())
    return std::unexpected(platform::os_error(platform::path_not_found_code()));
  if (auto created = platform::create_directory_all(output_directory); !created) return created;

  std::vector<Step> steps = plan_steps(verification, output_directory);
  const CopyOrder copy_order = order_steps(steps);
  if (observer) {
    const ProgressTotals totals = copy_totals(steps);
    observer->on_listed(totals.files, totals.bytes);
  }
  if (auto done = run_steps(steps, copy_order.order, threaded, observer); !done) return done;

  // Files whose names go round in a circle (a.bin and b.bin each holding the other's
  // content) have no order that keeps both: they are left as they are, and the copy
  // fails rather than report them copied.
  if (copy_order.still_waiting > 0) {
    std::size_t first = 0;
    while (!copy_order.waiting[first]) ++first;
    return std::unexpected(would_replace_each_other(steps[first].destination));
  }
  return {};
}

}  // namespace romaudit
