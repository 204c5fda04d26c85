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
#include "src/lib/input/digest_store.hpp"
#include "src/lib/input/files.hpp"
#include "src/lib/input/header_rule.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

// Opens the archive in `source` (the file at `path`) and appends one entry per member
// that is neither a folder nor a link, in the archive's order: shown as the path, "/"
// and the member's name, digested over its decompressed bytes by the header rule. A
// member that cannot be read is appended as unreadable, with the reason as its warning.
// When the structure cannot be read at all, nothing is appended and the damage is the
// result. Only a read error of the file fails. Progress: the archive's size in bytes,
// in step with the members' decompressed bytes.
std::expected<std::optional<archive::Damage>, IoError> digest_archive(
    archive::Format format, archive::Source& source, std::string_view path,
    std::vector<FileEntry>& out, platform::Sha1& sha1, ProgressObserver* observer,
    MemberDigestStore* store = nullptr, ExtraDigestState* extra = nullptr);

// The members of an archive already open, as digest_archive appends them.
std::expected<void, IoError> digest_members(archive::Archive& archive, archive::Source& source,
                                            std::string_view path, std::vector<FileEntry>& out,
                                            platform::Sha1& sha1, ProgressObserver* observer,
                                            MemberDigestStore* store = nullptr,
                                            ExtraDigestState* extra = nullptr);

// With extra, each entry also gets the extra digests; the store offers only stored
// digests that hold them.
// The whole of `source` digested by the header rule, read through `buffer`, with the
// digests a plain file of the same bytes gets (for a file whose archive structure could
// not be read).
std::expected<Digested, IoError> digest_source(archive::Source& source, std::span<std::byte> buffer,
                                               platform::Sha1& sha1, ProgressObserver* observer,
                                               ExtraDigestState* extra = nullptr);

// What the digester made of the stream it finished last; with extra (fed the same
// stream), the CRC-32 and MD5 asked of it too, and extra starts afresh.
Digested digested_of(const Sha1Digest& digest, const HeaderRuleDigest& digester,
                     ExtraDigestState* extra);
// The entry with the collection rules' other digest of `digested` and its CRC-32 and
// MD5, when the scan makes any.
FileEntry entry_of(FileEntry entry, const Digested& digested, ExtraDigests extra);

}  // namespace romaudit
