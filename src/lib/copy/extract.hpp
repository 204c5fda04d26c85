#pragma once
// Found archive members streamed back out of their archives for the copy, each checked
// against the digest it was verified by.
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "src/core/io_error.hpp"
#include "src/lib/input/files.hpp"
#include "src/lib/input/sha1_digest.hpp"

namespace romaudit {

// The copy's refusal of a source whose bytes are no longer the ones verified (kind
// InvalidData).
IoError changed_since_verified(std::string_view path);

// Where the copy's bytes of a member go, piece by piece; a failure ends the extraction.
class MemberSink {
 public:
  virtual ~MemberSink() = default;
  virtual std::expected<void, IoError> write(std::span<const std::byte> bytes) = 0;
};

// Where several members of one archive go, each opened as the walk reaches it. The
// members are read in the archive's order, each solid block decoded once.
class MemberTargets {
 public:
  virtual ~MemberTargets() = default;
  // The sink for request i; an error leaves the member unread.
  virtual std::expected<MemberSink*, IoError> open(std::size_t request) = 0;
  // How request i ended (once for every request).
  virtual void done(std::size_t request, std::expected<void, IoError> result) = 0;
};

// Streams the archive members `entries` were read from (all of one archive, each a
// different member) as extract_member does, in one walk; `verified[i]` is entries[i]'s.
// Only an error that no single member owns (the archive can no longer be opened, the
// disk) is the result; every request is also told it.
std::expected<void, IoError> extract_members(std::span<const FileEntry* const> entries,
                                             std::span<const Sha1Digest> verified,
                                             MemberTargets& targets);

// Streams the archive member that `entry` was read from into `sink` and checks it: the
// archive must still hold it, undamaged, and its bytes must digest by the header rule
// to `verified`; otherwise the error is of kind InvalidData ("file changed since it was
// verified"). The sink's error or the disk's ends it as it is.
std::expected<void, IoError> extract_member(const FileEntry& entry, const Sha1Digest& verified,
                                            MemberSink& sink);

}  // namespace romaudit
