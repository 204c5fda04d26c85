// Renames that never replace, flushes and removals (see copy.hpp).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"
#include "src/platform/posix/fsync_posix.hpp"

namespace romaudit::platform {

int fsync_retrying(int fd) {
  int synced;
  do {
    // Signals can cut fsync short with EINTR. Any other failure ends the loop with errno still set
    // for the caller to read.
    synced = ::fsync(fd);
  } while (synced != 0 && errno == EINTR);
  return synced;
}

namespace {

// The folder a path's entry is in ("." for a bare name).
std::string folder_of(std::string_view path) {
  const std::optional<std::string_view> parent = parent_directory(path);
  if (!parent || parent->empty()) return ".";
  return std::string(*parent);
}

std::expected<void, IoError> flush_path(const std::string& path, int flags) {
  int fd;
  do {
    // O_NOFOLLOW makes a symbolic link at the end of the path fail instead of flushing its target,
    // and O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_os_error());
  const int synced = fsync_retrying(fd);
  // Taken before close, which may overwrite errno. The Other value only fills the variable on
  // success and is not returned.
  const IoError error = synced != 0 ? last_os_error() : IoError::from_kind(ErrorKind::Other);
  ::close(fd);
  if (synced != 0) return std::unexpected(error);
  return {};
}

}  // namespace

std::expected<void, IoError> rename_new(std::string_view from, std::string_view to) {
  const std::string source(from), target(to);
#ifdef RENAME_NOREPLACE
  // The kernel checks for the target and renames in one step, so a target created meanwhile gives
  // EEXIST and is not replaced.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  // A file system without the flag falls through to a link, which never replaces.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return std::unexpected(last_os_error());
#endif
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISDIR(st.st_mode)) {
    // The new name is made before the old one goes, so a failure between the two leaves the file
    // under both names, not under neither. If unlink fails, the caller gets an error although the
    // target now exists.
    if (::link(source.c_str(), target.c_str()) == 0) {
      if (::unlink(source.c_str()) != 0) return std::unexpected(last_os_error());
      return {};
    }
    // A taken target is final, and a rename across file systems would fail just as the link did.
    // Other errors go on to the plain rename.
    if (errno == EEXIST || errno == EXDEV) return std::unexpected(last_os_error());
  }
  // Neither is to be had (a folder, a file system without links): the check and the
  // rename are two steps, the best this system gives.
  if (::lstat(target.c_str(), &st) == 0) return std::unexpected(os_error(EEXIST));
  if (::rename(source.c_str(), target.c_str()) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<void, IoError> flush_file(std::string_view path) {
  return flush_path(std::string(path), O_RDONLY);
}

std::expected<void, IoError> flush_directory(std::string_view path) {
  return flush_path(path.empty() ? std::string(".") : std::string(path), O_RDONLY | O_DIRECTORY);
}

std::expected<void, IoError> remove_file(std::string_view path) {
  if (::unlink(std::string(path).c_str()) != 0) return std::unexpected(last_os_error());
  // The removal is on disk only once the folder itself is flushed. An error from this flush
  // therefore comes after the entry is already gone.
  return flush_directory(folder_of(path));
}

std::expected<void, IoError> remove_empty_directory(std::string_view path) {
  if (::rmdir(std::string(path).c_str()) != 0) return std::unexpected(last_os_error());
  return flush_directory(folder_of(path));
}

// O_APPEND puts each write at the file's end at that moment. When a later write fails, the pieces
// already written stay in the file.
std::expected<void, IoError> append_to_file(std::string_view path, std::string_view text) {
  int fd;
  do {
    fd = ::open(std::string(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_os_error());
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so EIO stands in for it.
      const IoError error = n < 0 ? last_os_error() : os_error(EIO);
      ::close(fd);
      return std::unexpected(error);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace romaudit::platform
