#pragma once
// What copying into the output directory asks of the operating system: creating a
// directory tree, deciding which catalogue names may become paths, and replacing a
// file with a copy of another without ever leaving a partial file behind.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "src/core/io_error.hpp"

namespace romaudit::platform {

// True when a game or rom name from the catalogue may be joined under the output
// directory: it is relative, has no drive or root, and no component is "..". On
// Windows, '\' and '/' both separate, and names the system would silently turn into
// something else are refused too: device names (CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM0-9, LPT0-9 and their superscript-digit forms, with or without an extension,
// in any case), any ':' (drives, alternate data streams), and components ending in
// a dot or a space.
bool is_confined_name(std::string_view name);

// The path's parent directory by the platform's rules: trailing separators ignored,
// "" for a relative single component (the current directory), std::nullopt for a
// root, a bare drive or the empty path, which have none.
std::optional<std::string_view> parent_directory(std::string_view path);

// Creates the directory and its missing ancestors. An existing directory, also one
// that another process creates meanwhile, is success; a path that exists as
// something else gives the system's error (EEXIST / ERROR_ALREADY_EXISTS). When an
// ancestor is missing and none is left to create (a drive or root that does not
// exist): kind Uncategorized, "failed to create whole tree".
std::expected<void, IoError> create_directory_all(std::string_view path);

// What tells files apart whatever path names them: the device (volume) and the file's
// number on it. Two paths name one file exactly when their identities are equal.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// The identity of the file the path names, links followed; nothing when it cannot be
// had (the path names nothing, or its attributes are unreadable).
std::optional<FileId> file_identity(std::string_view path);

// Copies the whole source file to the destination, replacing a file already there.
// The copy is written to a uniquely named temporary file in the destination's
// folder and renamed over the destination only once complete; on any failure the
// temporary file is removed, so the destination is either the old file or the whole
// new one. When both paths name the same file the file is left as it is (success).
// The errors are those an in-place copy would give for the same cause: the source's
// open error, the destination's permission error when it is read-only or a
// directory, and the error of creating a file in a folder that is missing.
//
// The modification time is carried over (collections are often sorted by it);
// permissions and attributes are not: the copy gets the defaults of a new file (on
// Windows the read-only mark is cleared), so that a later run can replace it.
std::expected<void, IoError> copy_file_replacing(std::string_view source,
                                                 std::string_view destination);

// Replaces the file at path with exactly the given bytes, so that a reader (another
// run, after a crash or a full disk) sees either the old file or the whole new one.
// The bytes go to a uniquely named temporary file created exclusively in the
// destination's folder, are flushed to disk, and the temporary is renamed over the
// destination; on any failure it is removed. A missing folder gives the error of
// creating a file there; a directory at the path gives the rename's error. The file
// gets the permissions of a new file.
std::expected<void, IoError> write_file_atomic(std::string_view path, std::string_view contents);

}  // namespace romaudit::platform
