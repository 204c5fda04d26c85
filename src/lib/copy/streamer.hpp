#pragma once
// The verified streaming copy: a source streamed into a temporary file beside its
// destination, digested on the way by the header rules, and put in place under the
// destination's name only when the digest is the one it was verified by.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "src/core/io_error.hpp"
#include "src/lib/input/files.hpp"
#include "src/lib/input/header_rule.hpp"
#include "src/lib/input/sha1_digest.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

// The copy's pieces: a few of them let reading and writing run ahead of the digest.
inline constexpr std::size_t kCopyPieceSize = 1024 * 1024;
inline constexpr std::size_t kCopyPieces = 4;

// Reads files to their end, handing every piece to a sink and digesting it as the
// scan does. When threads are allowed (the run asked for -jobs), a file larger than one
// piece is digested on a thread of its own while the next pieces are read and written,
// so that a copy takes about as long as the slower of the two rather than both; the
// plain run stays on the main thread. Memory: kCopyPieces pieces, whatever the file sizes.
class Streamer {
 public:
  explicit Streamer(bool threaded) : no_thread_(!threaded) {}
  Streamer(const Streamer&) = delete;
  Streamer& operator=(const Streamer&) = delete;
  ~Streamer();

  // The digest of what was read; every piece went to sink (which may fail) first.
  template <typename Sink>
  std::expected<Sha1Digest, IoError> stream(platform::File& file, Sink&& sink) {
    if (!buffers_) {
      buffers_.reset(new (std::nothrow) std::byte[kCopyPieceSize * kCopyPieces]);
      if (!buffers_) return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
    }
    // For each buffer, the count of pieces digested once its piece is.
    std::size_t tickets[kCopyPieces] = {};
    // However the loop ends, no piece may be left to digest when this returns, and the
    // next file's digest starts afresh.
    struct Drain {
      Streamer& streamer;
      bool finished = false;
      ~Drain() {
        streamer.wait_for(streamer.submitted_);
        if (!finished) (void)streamer.digest_.finish();
      }
    } drain{*this};
    for (std::size_t index = 0;; ++index) {
      const std::size_t slot = index % kCopyPieces;
      const std::span<std::byte> buffer(buffers_.get() + slot * kCopyPieceSize, kCopyPieceSize);
      wait_for(tickets[slot]);  // the piece this buffer held before is digested
      auto got = file.read_full(buffer);
      if (!got) return std::unexpected(got.error());
      const std::span<const std::byte> data = buffer.first(*got);
      const bool last = *got < buffer.size();
      if (index == 0 && last) {
        // A single piece: nothing to overlap.
        digest_.update(data);
      } else {
        tickets[slot] = submit(data);
      }
      if (auto taken = sink(data); !taken) return std::unexpected(taken.error());
      if (last) break;
    }
    wait_for(submitted_);
    const Sha1Digest digest = digest_.finish();
    drain.finished = true;
    return digest;
  }

 private:
  // Queues the piece for the worker; the ticket to wait for.
  std::size_t submit(std::span<const std::byte> data);
  void wait_for(std::size_t ticket);
  void run();

  std::unique_ptr<std::byte[]> buffers_;
  platform::Sha1 sha1_;
  HeaderRuleDigest digest_{sha1_};  // the worker's while pieces are pending, else the caller's
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable wake_worker_, done_;
  std::span<const std::byte> pending_[kCopyPieces];
  // Pieces over the streamer's life; submitted_ is written by the caller's thread only.
  std::size_t submitted_ = 0, digested_ = 0;
  bool stopping_ = false;
  bool no_thread_;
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

// One copy to prepare: a scanned entry (a file, or a found archive member) and where
// it goes.
struct CopyRequest {
  const FileEntry* source = nullptr;
  std::string_view destination;
};

// Everything of a copy that leaves the destination as it is: with in_place_allowed
// false, a destination to be written in place is left to the caller (InPlace).
std::expected<Prepared, IoError> prepare(Streamer& streamer, const CopyRequest& request,
                                         bool in_place_allowed);

// prepare() for several members of one archive, extracted in one walk: a solid block
// is decoded once for all of them, not once per member. Never in place.
std::vector<std::expected<Prepared, IoError>> prepare_members(
    std::span<const CopyRequest> requests);

// Puts a prepared copy under the destination's name.
std::expected<void, IoError> install(Prepared& prepared, const CopyRequest& request);

// The whole copy, prepared and installed, in place when it must be.
std::expected<void, IoError> copy_verified(Streamer& streamer, const CopyRequest& request);

// Copies the source file whole to the destination, replacing what is there, and
// installs the copy only when its bytes digest (by the header rules) to `verified`;
// otherwise nothing changes and the error is of kind InvalidData, saying that the file
// changed since it was verified. When the destination's entry itself (a link not
// followed) is the source file, nothing is copied: the entry only takes the
// destination's spelling where that differs by case. The source must be a regular file
// (InvalidInput otherwise); its modification time is carried over.
std::expected<void, IoError> copy_verified(std::string_view source, std::string_view destination,
                                           const Sha1Digest& verified);

// The archive that holds a member's bytes.
std::string_view archive_of(const FileEntry& file);

// The copy's refusal of a destination it would have to read from as well.
IoError would_replace_each_other(std::string_view destination);

}  // namespace romaudit
