#pragma once
// The platform layer: everything the system asks of the operating system. One
// implementation per platform lives in posix/ and windows/; CMake picks one.
//
// Paths and texts are UTF-8 throughout. On Windows, names that are not valid UTF-16
// are carried as WTF-8 (a lone surrogate encoded like a UTF-8 scalar) and converted
// back exactly when the path is handed to the system.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/core/io_error.hpp"
#include "src/platform/command_line.hpp"

namespace romaudit::platform {

// ---- process -------------------------------------------------------------------

// Call first thing in main: records the argument vector (POSIX), ignores SIGPIPE so
// that a closed pipe is a write error, sets up console output (Windows), and makes an
// interrupting signal or console event remove a temporary file in flight. The
// items themselves come from process_arguments() (command_line.hpp).
void init_process(int argc, char** argv);

// ---- errors --------------------------------------------------------------------

// An OS error code as an I/O error, with its kind and the system's message.
IoError os_error(std::int32_t code);
// The calling thread's last OS error (GetLastError / errno).
IoError last_os_error();

ErrorKind error_kind_from_code(std::int32_t code);
// The system's message text for a code, trailing white space removed.
std::string error_message(std::int32_t code);
std::int32_t last_error_code();
// The error that an empty path text gives when used as a directory (code 3 on
// Windows, ENOENT on POSIX).
std::int32_t path_not_found_code();
// The error of a rename that would replace what is there (EEXIST, ERROR_ALREADY_EXISTS).
std::int32_t already_exists_code();

// ---- clock and randomness ------------------------------------------------------

// Monotonic clock in nanoseconds from an arbitrary origin.
std::uint64_t monotonic_now_ns();
// The wall clock in nanoseconds since 1970-01-01 UTC: the scale of file modification
// times, so the two can be compared.
std::int64_t wall_clock_now_ns();
// 64 random bits from the system's random source.
std::uint64_t random_u64();

// A calendar date and time of day without a time zone, as archives record them.
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};
// Seconds since 1970-01-01 UTC of that time read in the system's local time zone;
// std::nullopt when the system cannot convert it.
std::optional<std::int64_t> local_time_to_unix(const CivilTime& time);

// ---- standard streams ----------------------------------------------------------

enum class Stream : std::uint8_t { Out, Err };
// Writes every byte (as characters on a console); retries short writes.
std::expected<void, IoError> write_all(Stream stream, std::string_view utf8);
bool is_terminal(Stream stream);
// The width in columns of the terminal (console window) behind the stream, when it is
// one and the system tells.
std::optional<std::size_t> terminal_width(Stream stream);

// ---- paths ---------------------------------------------------------------------

// True on Windows: paths are WTF-8 and lone surrogates may occur.
bool paths_are_wtf8();
// dir + separator + name; no separator when dir already ends with one (or, on
// Windows, is a bare drive such as "C:").
std::string join_path(std::string_view dir, std::string_view name);
// The last component of a path (its name in its directory).
std::string_view file_name(std::string_view path);
bool is_separator(char c);
// The path's absolute form as the platform gives it, links not resolved and the path
// not required to exist: POSIX joins a relative path to the current directory;
// Windows takes GetFullPathNameW's (which also folds "." and ".." and turns '/' into
// '\'). The error is the system's when the current directory cannot be had.
std::expected<std::string, IoError> absolute_path(std::string_view path);
// A path as a quoted string under the native encoding (see quote_path in text.hpp).
std::string quote_path(std::string_view path);

// ---- files ---------------------------------------------------------------------

// What tells files apart whatever path names them: the device (volume) and the file's
// number on it. Two paths name one file exactly when their identities are equal.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// A file opened for reading, sharing read, write and delete access. Move-only;
// closed by the destructor.
class File {
 public:
  // Never blocks on what is not a file (a FIFO, a device): the open itself does not
  // wait for a writer; reads then block as usual. is_regular() tells what was opened.
  static std::expected<File, IoError> open_read(std::string_view path);
  File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  // The handle moves over; the one it replaces is closed with `other`.
  File& operator=(File&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // The size the file system reports.
  std::expected<std::uint64_t, IoError> size() const;
  // Whether the opened handle is a regular disk file (not a directory, FIFO, device,
  // socket or console); false when that cannot be told.
  bool is_regular() const;
  std::expected<FileId, IoError> identity() const;
  // The last modification, in nanoseconds since 1970-01-01 UTC.
  std::expected<std::int64_t, IoError> modified_ns() const;
  // Reads up to buffer.size() bytes; 0 at end of file. Retries on interruption.
  std::expected<std::size_t, IoError> read(std::span<std::byte> buffer);
  // Fills the buffer unless the file ends first; the number of bytes read.
  std::expected<std::size_t, IoError> read_full(std::span<std::byte> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      auto got = read(buffer.subspan(filled));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
      filled += *got;
    }
    return filled;
  }
  // Reads up to buffer.size() bytes at offset, fewer only at the end of the file; the
  // position read() uses is unspecified afterwards.
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<std::byte> buffer);

 private:
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// Reads a whole file into one buffer reserved at the reported size. A reservation
// that cannot be made fails with kind OutOfMemory.
std::expected<std::string, IoError> read_whole_file(std::string_view path);

// A block of memory that the program fills itself, given back by the destructor;
// move-only. Its bytes start as zero and its start suits any type. A block of 2 MiB or
// more is taken from the system in one piece and, on Linux, aligned for and advised to
// use transparent huge pages: filling a fresh block of small pages costs a fault, a
// cleared page and a page-table entry for every 4 KiB, which for a catalogue read whole
// takes longer than copying its bytes in. A smaller one comes from the heap, so that
// many small ones cost no system calls.
class LargeBuffer {
 public:
  LargeBuffer() = default;
  // At least size bytes (capacity() may be more); fails with kind OutOfMemory.
  static std::expected<LargeBuffer, IoError> allocate(std::size_t size);
  LargeBuffer(LargeBuffer&& other) noexcept
      : mapping_(std::exchange(other.mapping_, nullptr)),
        mapped_(std::exchange(other.mapped_, 0)),
        data_(std::exchange(other.data_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  LargeBuffer& operator=(LargeBuffer&& other) noexcept {
    std::swap(mapping_, other.mapping_);
    std::swap(mapped_, other.mapped_);
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer();

  char* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }

 private:
  // The system's part, per platform: a block of at least size bytes mapped whole, and
  // its release.
  static std::expected<LargeBuffer, IoError> map(std::size_t size);
  static void unmap(void* mapping, std::size_t mapped);

  void* mapping_ = nullptr;  // what the system (mapped_ bytes) or the heap (0) handed out
  std::size_t mapped_ = 0;
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// A whole file's bytes in a LargeBuffer: the first `size` of them.
struct FileBytes {
  LargeBuffer buffer;
  std::size_t size = 0;
  std::string_view view() const { return {buffer.data(), size}; }
};

// read_whole_file into a LargeBuffer sized at the reported size, for large files read
// once (a catalogue): the same reading to the end, the same errors. It reads in pieces
// of at most 1 MiB; on_read, when given, is shown the bytes read so far after each, so
// that a pass over the newest ones finds them still in the cache.
std::expected<FileBytes, IoError> read_whole_file_large(
    std::string_view path, const std::function<void(std::string_view)>& on_read = {});

enum class FileType : std::uint8_t { Regular, Directory, Other };

// What one query tells of a path, symbolic links followed (type, size, identity and
// time are the target's).
struct FileStatus {
  // Regular as is_regular_file answers, Directory as is_directory answers.
  FileType type = FileType::Other;
  // The path itself is a symbolic link (on Windows also a junction).
  bool is_link = false;
  std::uint64_t size = 0;
  // Unknown only on Windows, for a file whose attributes can be read but which
  // cannot be opened even to query them.
  std::optional<FileId> id;
  // Last modification, in nanoseconds since 1970-01-01 UTC.
  std::int64_t mtime_ns = 0;
  friend bool operator==(const FileStatus&, const FileStatus&) = default;
};

// One entry of a directory listing.
struct DirectoryEntry {
  std::string name;
  // What file_status would answer for the entry's path, when the listing itself told
  // it all: on Windows, for entries that are no reparse point (links are followed by
  // file_status); never on POSIX, whose listings tell only names.
  std::optional<FileStatus> status;
};

// A directory's entries in listing order, "." and ".." never delivered.
class DirectoryListing {
 public:
  static std::expected<DirectoryListing, IoError> open(std::string_view path);
  DirectoryListing(DirectoryListing&& other) noexcept
      : state_(std::exchange(other.state_, nullptr)) {}
  DirectoryListing& operator=(DirectoryListing&& other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;
  ~DirectoryListing();

  // The next entry, std::nullopt at the end of the listing, or the error.
  std::expected<std::optional<DirectoryEntry>, IoError> next_entry();
  // The next entry's name alone.
  std::expected<std::optional<std::string>, IoError> next() {
    auto entry = next_entry();
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry) return std::nullopt;
    return std::move((*entry)->name);
  }

 private:
  DirectoryListing() = default;
  struct State;
  State* state_ = nullptr;
};

// The error when the attributes cannot be had (the path names nothing, a dangling
// link, access denied).
std::expected<FileStatus, IoError> file_status(std::string_view path);

// Exists and, after following symbolic links, is neither a directory nor a link.
// Any failure to obtain the attributes answers false.
bool is_regular_file(std::string_view path);
bool is_directory(std::string_view path);

// Creates one directory; its parent must exist. The OS error otherwise.
std::expected<void, IoError> create_directory(std::string_view path);

// ---- SHA-1, MD5 -----------------------------------------------------------------

// SHA-1 (FIPS 180-4) from the platform's library: OpenSSL EVP on POSIX, CNG on
// Windows.
class Sha1 {
 public:
  Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  ~Sha1();
  void update(std::span<const std::byte> data);
  // Finishes the digest; the object starts over afterwards.
  std::array<std::uint8_t, 20> finish();

 private:
  void* state_ = nullptr;
};

// MD5 (RFC 1321) from the same library, for catalogues that give no SHA-1.
class Md5 {
 public:
  Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  ~Md5();
  void update(std::span<const std::byte> data);
  // Finishes the digest; the object starts over afterwards.
  std::array<std::uint8_t, 16> finish();

 private:
  void* state_ = nullptr;
};

}  // namespace romaudit::platform
