// Files, directory listings and file types through the POSIX calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/platform/platform.hpp"

namespace romaudit::platform {

namespace {

// The calls want a NUL-terminated text; a NUL inside the path cannot be passed on.
std::expected<std::string, IoError> c_path(std::string_view path) {
  // Without this test c_str() would end at the NUL, and the system would act on a shorter path:
  // "a\0b" would open "a".
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(IoError::with_message(ErrorKind::InvalidInput,
                                                 "file name contained an unexpected NUL byte"));
  }
  return std::string(path);
}

// Descriptors are ints, so narrowing the wider handle loses nothing.
int fd_of(std::intptr_t handle) {
  return static_cast<int>(handle);
}

}  // namespace

// A negative handle_ means there is no descriptor to close.
File::~File() {
  if (handle_ >= 0) ::close(fd_of(handle_));
}

std::expected<File, IoError> File::open_read(std::string_view path) {
  auto p = c_path(path);
  if (!p) return std::unexpected(p.error());
  for (;;) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer, possibly forever.
    const int fd = ::open(p->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      // The current flags are read first so that only O_NONBLOCK is cleared. Later reads then wait
      // for data instead of failing with EAGAIN.
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        // Taken before close, which may change errno.
        const IoError error = last_os_error();
        ::close(fd);
        return std::unexpected(error);
      }
      // Files are read front to back once: let the kernel read ahead further.
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      // From here the File owns the descriptor, and its destructor closes it.
      return File(fd);
    }
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

// Asks the open descriptor, not the path, so the answer stays with this file even if its name is
// moved or replaced.
std::expected<std::uint64_t, IoError> File::size() const {
  struct stat st {};
  if (::fstat(fd_of(handle_), &st) != 0) return std::unexpected(last_os_error());
  return static_cast<std::uint64_t>(st.st_size);
}

// A failing fstat also gives false, so false does not prove another file type.
bool File::is_regular() const {
  struct stat st {};
  return ::fstat(fd_of(handle_), &st) == 0 && S_ISREG(st.st_mode);
}

// Device and inode together name the file: two hard links to it give equal ids.
std::expected<FileId, IoError> File::identity() const {
  struct stat st {};
  if (::fstat(fd_of(handle_), &st) != 0) return std::unexpected(last_os_error());
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Nanoseconds since 1970, negative before it: tv_sec -1 with tv_nsec 999'999'999 gives -1, which
// ReplacingFile::install_as splits back into the same pair.
std::expected<std::int64_t, IoError> File::modified_ns() const {
  struct stat st {};
  if (::fstat(fd_of(handle_), &st) != 0) return std::unexpected(last_os_error());
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Makes one successful read at the file position and moves it on. The count may be short of the
// buffer before the end of the file; 0 means the end, or an empty buffer.
std::expected<std::size_t, IoError> File::read(std::span<std::byte> buffer) {
  // Linux transfers at most this much per call anyway; larger counts are refused
  // by some systems.
  constexpr std::size_t kMaxChunk = 0x7ffff000;
  const std::size_t want = buffer.size() < kMaxChunk ? buffer.size() : kMaxChunk;
  for (;;) {
    const ssize_t n = ::read(fd_of(handle_), buffer.data(), want);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

// Leaves the file position alone and, unlike read, keeps going until the buffer is full or the
// file ends. With 10 bytes in the file, offset 6 and a buffer of 8, the first pread gives 4, the
// next, at 10, gives 0, and the result is 4. An error discards the count so far.
std::expected<std::size_t, IoError> File::read_at(std::uint64_t offset,
                                                  std::span<std::byte> buffer) {
  constexpr std::size_t kMaxChunk = 0x7ffff000;
  std::size_t have = 0;
  while (have < buffer.size()) {
    const std::size_t rest = buffer.size() - have;
    const std::size_t want = rest < kMaxChunk ? rest : kMaxChunk;
    const ssize_t n =
        ::pread(fd_of(handle_), buffer.data() + have, want, static_cast<off_t>(offset + have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  return have;
}

struct DirectoryListing::State {
  DIR* dir = nullptr;
};

DirectoryListing::~DirectoryListing() {
  if (state_ != nullptr) {
    if (state_->dir != nullptr) ::closedir(state_->dir);
    delete state_;
  }
}

std::expected<DirectoryListing, IoError> DirectoryListing::open(std::string_view path) {
  auto p = c_path(path);
  if (!p) return std::unexpected(p.error());
  DIR* dir = ::opendir(p->c_str());
  if (dir == nullptr) return std::unexpected(last_os_error());
  DirectoryListing listing;
  // Once this succeeds the listing's destructor closes dir; until then it must be closed by hand,
  // as below.
  listing.state_ = new (std::nothrow) State{dir};
  if (listing.state_ == nullptr) {
    ::closedir(dir);
    return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
  }
  return listing;
}

std::expected<std::optional<DirectoryEntry>, IoError> DirectoryListing::next_entry() {
  // A listing with no open directory behaves like one that has reached its end.
  if (state_ == nullptr || state_->dir == nullptr) return std::nullopt;
  for (;;) {
    // readdir reports the end and an error alike with nullptr; only errno differs.
    errno = 0;
    const dirent* entry = ::readdir(state_->dir);
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(last_os_error());
      return std::nullopt;
    }
    // A view into the stream's own storage, which the next readdir may overwrite, so the returned
    // entry gets a copy.
    const std::string_view name(entry->d_name);
    // A caller descending into each directory would otherwise go round in circles.
    if (name == "." || name == "..") continue;
    // What the entry is takes a stat of its own (the caller's file_status).
    return DirectoryEntry{std::string(name), std::nullopt};
  }
}

// Follows symbolic links. A bad name, a missing file and a failing stat all give false; p is
// tested first because it must hold a path before it is dereferenced.
bool is_regular_file(std::string_view path) {
  auto p = c_path(path);
  struct stat st {};
  return p && ::stat(p->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<FileStatus, IoError> file_status(std::string_view path) {
  auto p = c_path(path);
  if (!p) return std::unexpected(p.error());
  struct stat st {};
  // lstat looks at the entry itself, the only way to notice a link. For a link the stat below then
  // overwrites st, so type, size, id and time describe the target, and a dangling link gives an
  // error.
  if (::lstat(p->c_str(), &st) != 0) return std::unexpected(last_os_error());
  FileStatus status;
  if (S_ISLNK(st.st_mode)) {
    status.is_link = true;
    if (::stat(p->c_str(), &st) != 0) return std::unexpected(last_os_error());
  }
  status.type = S_ISREG(st.st_mode)   ? FileType::Regular
                : S_ISDIR(st.st_mode) ? FileType::Directory
                                      : FileType::Other;
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  status.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                    static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return status;
}

bool is_directory(std::string_view path) {
  auto p = c_path(path);
  struct stat st {};
  return p && ::stat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates one level only, with 0777 narrowed by the process's umask. A missing parent gives
// NotFound and an existing entry AlreadyExists, even if it is a directory.
std::expected<void, IoError> create_directory(std::string_view path) {
  auto p = c_path(path);
  if (!p) return std::unexpected(p.error());
  if (::mkdir(p->c_str(), 0777) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace romaudit::platform
