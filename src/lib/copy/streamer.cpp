/*
 * Brings a copy to the point where install() can put it under the destination's name: the bytes go
 * into a replacing file, and a mismatch with the verified digest ends in an error instead.
 * prepare() picks the path for a plain file or an archive member, prepare_members() shares one
 * walk among several members, and copy_verified() prepares and installs in one go. Plain files run
 * through a Streamer, whose caller and worker thread share a small ring of pieces and two counters
 * under one mutex. A destination that must be written in place is handed back as InPlace unless
 * the caller allows it.
 */
#include "src/lib/copy/streamer.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "src/lib/copy/extract.hpp"

namespace romaudit {

Streamer::~Streamer() {
  // The thread is started by the first submit(), so a streamer that met only files shorter than
  // one piece has none to join.
  if (!worker_.joinable()) return;
  {
    // Set under the mutex, or the worker could test its condition, miss the change and sleep
    // through the notification, leaving join() waiting forever.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_worker_.notify_one();
  worker_.join();
}

// The ticket is the running count of submitted pieces: the fifth goes into pending_[0] and gets
// ticket 5, reached once digested_ is 5. The ring cannot overwrite a waiting piece, because
// stream() waits for a buffer's previous ticket before refilling it, which leaves at most
// kCopyPieces pieces outstanding.
std::size_t Streamer::submit(std::span<const std::byte> data) {
  if (!worker_.joinable() && !no_thread_) {
    try {
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Remembered for the streamer's life: later pieces are digested on the caller's thread
      // without trying again.
      no_thread_ = true;
    }
  }
  if (no_thread_) {
    // Digested at once, with both counters moved together, so that wait_for() returns immediately
    // for this ticket.
    digest_.update(data);
    std::lock_guard lock(mutex_);
    digested_ = ++submitted_;
    return submitted_;
  }
  {
    std::lock_guard lock(mutex_);
    pending_[submitted_ % kCopyPieces] = data;
    ++submitted_;
  }
  wake_worker_.notify_one();
  // Read without the lock because only this thread changes submitted_.
  return submitted_;
}

void Streamer::wait_for(std::size_t ticket) {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return digested_ >= ticket; });
}

void Streamer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Stopping does not cut the queue short: the worker leaves only when the two counters are
    // equal.
    wake_worker_.wait(lock, [this] { return stopping_ || digested_ < submitted_; });
    if (digested_ == submitted_) return;  // stopping, nothing left
    const std::span<const std::byte> data = pending_[digested_ % kCopyPieces];
    // Unlocked while digesting, so that the caller can queue further pieces meanwhile; digest_ is
    // the worker's as long as digested_ is behind submitted_.
    lock.unlock();
    digest_.update(data);
    lock.lock();
    // Counted only after the update, since this is what lets the caller refill the buffer behind
    // the piece.
    ++digested_;
    done_.notify_one();
  }
}

namespace {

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

// prepare() for a file read through its path.
std::expected<Prepared, IoError> prepare_file(Streamer& streamer, std::string_view source,
                                              std::string_view destination,
                                              const Sha1Digest& verified, bool in_place_allowed) {
  auto in = open_source(source);
  if (!in) return std::unexpected(in.error());
  // Taken from the open file rather than the path, so it names what will really be read.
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
    // The path was opened a second time and may now lead to another file, whose bytes the first
    // pass did not check.
    if (in->identity() != source_id) return std::unexpected(changed_since_verified(source));
  }
  auto digest =
      streamer.stream(*in, [&out](std::span<const std::byte> data) { return out->write(data); });
  if (!digest) return std::unexpected(digest.error());
  // The bytes are already in the replacing file here; returning drops it without installing it.
  if (*digest != verified) return std::unexpected(changed_since_verified(source));
  // An unreadable modification time does not fail the copy, which then goes on without one.
  auto modified = in->modified_ns();
  return Prepared{Prepared::Action::Install, std::move(*out),
                  modified ? std::optional<std::int64_t>(*modified) : std::nullopt};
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
  // Replacing the archive with one of its own members would destroy the source, so this is refused
  // before the replacing file is created.
  if (destination_id && destination_id == platform::file_identity(archive_of(source)))
    return std::unexpected(would_replace_each_other(destination));
  auto out = platform::ReplacingFile::create(destination);
  if (!out) return std::unexpected(out.error());
  // With no file set, the sink discards what it gets, so the first extraction below only checks
  // the member; setting sink.file makes the second one write.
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

}  // namespace

std::expected<Prepared, IoError> prepare(Streamer& streamer, const CopyRequest& request,
                                         bool in_place_allowed) {
  const FileEntry& source = *request.source;
  if (source.member) return prepare_member(source, request.destination, in_place_allowed);
  return prepare_file(streamer, source.path, request.destination, source.digest, in_place_allowed);
}

std::vector<std::expected<Prepared, IoError>> prepare_members(
    std::span<const CopyRequest> requests) {
  // Receives the walk's members one at a time: open() sets up the single current file and done()
  // turns it into the result at the same index. One member's failure is stored in its own slot and
  // leaves the other results alone.
  struct Targets final : MemberTargets {
    std::span<const CopyRequest> requests;
    std::vector<std::optional<std::expected<Prepared, IoError>>> results;
    std::optional<platform::ReplacingFile> current;
    bool in_place = false;
    ToReplacingFile sink;

    explicit Targets(std::span<const CopyRequest> r) : requests(r), results(r.size()) {}
    std::expected<MemberSink*, IoError> open(std::size_t i) override {
      const FileEntry& source = *requests[i].source;
      const std::string_view destination = requests[i].destination;
      const std::optional<platform::FileId> destination_id = platform::entry_identity(destination);
      if (destination_id && destination_id == platform::file_identity(archive_of(source)))
        return std::unexpected(would_replace_each_other(destination));
      auto out = platform::ReplacingFile::create(destination);
      if (!out) return std::unexpected(out.error());
      // Written in place only once every earlier copy is in place: left to the caller.
      in_place = out->in_place();
      // Moved to its final place before the sink takes its address; a pointer to the local would
      // dangle once open() returns.
      current.emplace(std::move(*out));
      // A member bound for an in-place destination is still given a sink, but its bytes are
      // discarded and the caller extracts it again later.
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
                              requests[i].source->member->mtime_ns};
      }
      // Drops the file of a failed or in-place member, and clears the state for the next open().
      current.reset();
      in_place = false;
    }
  } targets(requests);
  std::vector<const FileEntry*> entries;
  std::vector<Sha1Digest> verified;
  for (const CopyRequest& request : requests) {
    entries.push_back(request.source);
    verified.push_back(request.source->digest);
  }
  (void)extract_members(entries, verified, targets);
  std::vector<std::expected<Prepared, IoError>> out;
  out.reserve(requests.size());
  // Relies on done() having filled each slot, as the optional is dereferenced without a check.
  for (auto& result : targets.results) out.push_back(std::move(*result));
  return out;
}

// InPlace succeeds here without copying anything, so a caller that prepared with in_place_allowed
// false must handle that action itself, through copy_verified().
std::expected<void, IoError> install(Prepared& prepared, const CopyRequest& request) {
  switch (prepared.action) {
    case Prepared::Action::Respell:
      return platform::respell(request.source->path, request.destination);
    case Prepared::Action::Install:
      return prepared.file->install(prepared.modified_ns);
    case Prepared::Action::Nothing:
    case Prepared::Action::InPlace:
      break;
  }
  return {};
}

std::expected<void, IoError> copy_verified(Streamer& streamer, const CopyRequest& request) {
  // With in-place writing allowed, InPlace cannot come back, so install() has no unfinished copy
  // to pass over.
  auto prepared = prepare(streamer, request, true);
  if (!prepared) return std::unexpected(prepared.error());
  return install(*prepared, request);
}

std::expected<void, IoError> copy_verified(std::string_view source, std::string_view destination,
                                           const Sha1Digest& verified) {
  Streamer streamer(false);
  // The request only points at this entry, which therefore has to outlive the call below.
  const FileEntry entry{std::string(source), verified};
  return copy_verified(streamer, CopyRequest{&entry, destination});
}

// A member's path begins with its archive's path: with archive_path_size 7, the first seven
// characters are returned. The file must have a member, and the view lasts only as long as the
// entry's path.
std::string_view archive_of(const FileEntry& file) {
  return std::string_view(file.path).substr(0, file.member->archive_path_size);
}

IoError would_replace_each_other(std::string_view destination) {
  return IoError::with_message(ErrorKind::Uncategorized,
                               "files would replace each other: " + std::string(destination));
}

}  // namespace romaudit
