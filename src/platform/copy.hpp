#pragma once
// What copying into the output directory asks of the operating system: creating a
// directory tree, deciding which catalogue names may become paths, and replacing a
// file with a copy of another without ever leaving a partial file behind.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/core/hash.hpp"
#include "src/core/io_error.hpp"
#include "src/platform/platform.hpp"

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

// The identity of the file the path names, links followed; nothing when it cannot be
// had (the path names nothing, or its attributes are unreadable).
std::optional<FileId> file_identity(std::string_view path);
// The identity of the directory entry itself: a symbolic link (or other reparse
// point) is the link, not its target.
std::optional<FileId> entry_identity(std::string_view path);

// Hash functor for tables keyed by identity.
struct FileIdHash {
  std::size_t operator()(const FileId& id) const {
    return static_cast<std::size_t>(seeded_hash(&id, sizeof id));
  }
};

// The absolute path of an existing directory with every link (junction) on the way
// resolved; nothing when it cannot be resolved.
std::optional<std::string> resolved_directory(std::string_view directory);

// The identities of a directory and of every directory above it up to its root, links
// resolved first: the folders that anything placed in it lies inside, however the path
// is spelled. Empty when the directory cannot be resolved.
std::vector<FileId> folder_chain(std::string_view directory);

// Whether two names in one folder name the same entry: exact bytes on POSIX, compared
// without case on Windows as its file systems do.
bool same_entry_name(std::string_view a, std::string_view b);

// The destination's entry is the source file under another spelling of its name (by
// case on a file system that ignores it): gives it the destination's spelling. Nothing
// changes where the system lists the entry under another name (a hard link).
std::expected<void, IoError> respell(std::string_view source, std::string_view destination);

// A file being written to replace a destination. Bytes go to a uniquely named
// temporary file in the destination's folder, renamed over the destination only by
// install(); otherwise (an error, the object going away) the temporary file is removed,
// so the destination is either the old file or the whole new one. While it exists, an
// interrupting signal (SIGINT, SIGTERM, SIGHUP) or console event (Ctrl+C, Ctrl+Break,
// the console closing) removes the temporary file before the process ends as it would
// have (for up to 16 in flight at once).
//
// The one exception: when the folder refuses a new file but the destination file
// accepts writing, the destination is written in place (in_place() is true), which
// cannot be atomic; the caller makes sure of the bytes before writing.
//
// The errors are those an in-place copy would give for the same cause: the
// destination's permission error when it is read-only or a directory, and the error of
// creating a file in a folder that is missing. The new file gets the defaults of a new
// file (on Windows the read-only mark cleared), so that a later run can replace it.
class ReplacingFile {
 public:
  static std::expected<ReplacingFile, IoError> create(std::string_view destination);
  ReplacingFile(ReplacingFile&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  ReplacingFile& operator=(ReplacingFile&& other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile() { discard(); }

  bool in_place() const;
  std::expected<void, IoError> write(std::span<const std::byte> data);
  // Gives the file the modification time (nanoseconds since 1970, best effort), closes
  // it and puts it in the destination's place.
  std::expected<void, IoError> install(std::optional<std::int64_t> modified_ns);
  // install() for a move: the bytes are flushed to disk first, the destination must not
  // exist (AlreadyExists, and the temporary file is removed), and the folder's new
  // entry is flushed before this returns, so that the source may then be removed.
  std::expected<void, IoError> install_new(std::optional<std::int64_t> modified_ns);
  // Removes the temporary file now (nothing to do in place).
  void discard();

 private:
  struct State;
  explicit ReplacingFile(State* state) : state_(state) {}
  std::expected<void, IoError> install_as(std::optional<std::int64_t> modified_ns, bool durable);
  State* state_ = nullptr;
};

// Replaces the file at path with exactly the given bytes, so that a reader (another
// run, after a crash or a full disk) sees either the old file or the whole new one.
// The bytes go to a uniquely named temporary file created exclusively in the
// destination's folder, are flushed to disk, and the temporary is renamed over the
// destination; on any failure it is removed, and an interrupting signal or console
// event removes it as it does ReplacingFile's. A missing folder gives the error of
// creating a file there; a directory at the path gives the rename's error. The file
// gets the permissions of a new file.
std::expected<void, IoError> write_file_atomic(std::string_view path, std::string_view contents);

// The same, for bytes given piece by piece: a large text need not be held whole. The
// destination is untouched until commit; a failed write or commit, or destruction
// before commit, removes the temporary file.
class AtomicFile {
 public:
  static std::expected<AtomicFile, IoError> create(std::string_view path);
  AtomicFile(AtomicFile&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  AtomicFile& operator=(AtomicFile&& other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile() { discard(); }

  std::expected<void, IoError> write(std::string_view bytes);
  // Flushes the file to disk, closes it and renames it over the destination.
  std::expected<void, IoError> commit();

 private:
  struct State;
  explicit AtomicFile(State* state) : state_(state) {}
  void discard();
  State* state_ = nullptr;
};

// ---- moving and removing, durably --------------------------------------------------
//
// A rename is atomic on the file systems we write to: after a crash the entry is under
// its old name or its new one, whole. What a crash can undo is a rename or a removal
// not yet written out, so a step that relies on an earlier one (removing a source once
// its copy is in place) flushes the earlier one's folders first.

// Renames an entry (a file, a link, a folder) without ever replacing one: AlreadyExists
// when the destination exists, CrossesDevices when it is on another volume. Nothing is
// flushed here (on Windows the rename is written through).
std::expected<void, IoError> rename_new(std::string_view from, std::string_view to);
// Writes the file's bytes and attributes to disk.
std::expected<void, IoError> flush_file(std::string_view path);
// Writes the folder's entries (renames and removals in it) to disk. Where the system
// has no such call for folders (Windows, whose renames here are written through), it
// does nothing.
std::expected<void, IoError> flush_directory(std::string_view path);
// Removes a file or link (never a folder), then flushes its folder.
std::expected<void, IoError> remove_file(std::string_view path);
// Removes an empty folder (DirectoryNotEmpty otherwise), then flushes its parent.
std::expected<void, IoError> remove_empty_directory(std::string_view path);
// Appends the text at the end of the file, creating it when missing; what was there
// is never rewritten.
std::expected<void, IoError> append_to_file(std::string_view path, std::string_view text);

}  // namespace romaudit::platform
