#pragma once
// The scan's side of archives: a file whose first bytes announce an archive gives one
// entry per member instead of one for itself.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "src/core/io_error.hpp"
#include "src/lib/input/archive/archive.hpp"
#include "src/lib/input/files.hpp"
#include "src/lib/input/header_rule.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

// Lets digests kept from an earlier run stand in for reading members. Members are
// offered in the archive's order; one that is recalled is not read.
struct MemberDigest {
  Sha1Digest digest;
  bool header_skipped = false;  // the header rule left out its first bytes
};

class MemberDigestStore {
 public:
  virtual ~MemberDigestStore() = default;
  virtual std::optional<MemberDigest> recall(const archive::Member& member) = 0;
  // A member read now, whole and undamaged.
  virtual void remember(const archive::Member& member, const MemberDigest& digest) = 0;
};

// Opens the archive in `source` (the file at `path`) and appends one entry per member
// that is neither a folder nor a link, in the archive's order: shown as the path, "/"
// and the member's name, digested over its decompressed bytes by the header rule. A
// member that cannot be read is appended as unreadable, with the reason as its warning.
// When the structure cannot be read at all, nothing is appended and the damage is the
// result. Only a read error of the file fails. Progress: the archive's size in bytes,
// in step with the members' decompressed bytes.
std::expected<std::optional<archive::Damage>, IoError> digest_archive(
    archive::Format format, archive::Source& source, std::string_view path,
    std::vector<FileEntry>& out, platform::Sha1& sha1, ScanObserver* observer,
    MemberDigestStore* store = nullptr);

// The members of an archive already open, as digest_archive appends them.
std::expected<void, IoError> digest_members(archive::Archive& archive, archive::Source& source,
                                            std::string_view path, std::vector<FileEntry>& out,
                                            platform::Sha1& sha1, ScanObserver* observer,
                                            MemberDigestStore* store = nullptr);

// The whole of `source` digested by the header rule, read through `buffer` (for a file
// whose archive structure could not be read).
std::expected<Sha1Digest, IoError> digest_source(archive::Source& source,
                                                 std::span<std::byte> buffer, platform::Sha1& sha1,
                                                 ScanObserver* observer);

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

// The member's name read with "\" as "/" (its own name for the wrong-name check).
bool same_member_name(std::string_view member_name, std::string_view rom_name);

// "Warning: " + the quoted path + ": " + the reason, and a line end.
std::string warning_line(std::string_view path, std::string_view reason);

}  // namespace romaudit
