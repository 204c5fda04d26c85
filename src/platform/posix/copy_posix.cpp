#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"
#include "src/platform/temporary_name.hpp"

namespace romaudit::platform {

namespace {

constexpr char kSeparator = '/';

// Splits at '/', the only separator here, and looks at every component.
bool has_parent_component(std::string_view name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find(kSeparator, start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the error close gives (a delayed write error on some file
  // systems).
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Open-or-error with retries on interruption.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The folder part of a destination, with its trailing separator ("" for a bare name).
std::string_view folder_prefix(std::string_view path) {
  const std::size_t pos = path.rfind(kSeparator);
  return pos == std::string_view::npos ? std::string_view{} : path.substr(0, pos + 1);
}

// Writes all of data; false with errno set on failure.
bool write_all_fd(int fd, const std::byte* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::expected<void, IoError> copy_with_read_write(int in, int out) {
  constexpr std::size_t kBufferSize = 256 * 1024;
  std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[kBufferSize]);
  if (!buffer) return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
  for (;;) {
    const ssize_t n = ::read(in, buffer.get(), kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) return {};
    if (!write_all_fd(out, buffer.get(), static_cast<std::size_t>(n)))
      return std::unexpected(last_os_error());
  }
}

// The kernel copies (and may share extents) with copy_file_range; where the file
// systems or the kernel cannot, the plain loop takes over from the current offsets.
std::expected<void, IoError> copy_contents(int in, int out) {
#ifdef __linux__
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  bool copied_any = false;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
    if (n > 0) {
      copied_any = true;
      continue;
    }
    // Some file systems answer 0 at once for files they cannot copy this way; the
    // plain loop then finds out whether the file really is empty.
    if (n == 0) {
      if (copied_any) return {};
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
        errno == EPERM || errno == ETXTBSY)
      break;
    return std::unexpected(last_os_error());
  }
#endif
  return copy_with_read_write(in, out);
}

}  // namespace

bool is_confined_name(std::string_view name) {
  // A NUL would end the name early when handed to the system.
  if (name.find('\0') != std::string_view::npos) return false;
  if (!name.empty() && name.front() == kSeparator) return false;
  return !has_parent_component(name);
}

std::optional<std::string_view> parent_directory(std::string_view path) {
  const std::size_t root = !path.empty() && path.front() == kSeparator ? 1 : 0;
  while (path.size() > root && path.back() == kSeparator) path.remove_suffix(1);
  if (path.size() <= root) return std::nullopt;
  std::size_t pos = path.rfind(kSeparator);
  if (pos == std::string_view::npos) return path.substr(0, 0);
  while (pos > 0 && path[pos - 1] == kSeparator) --pos;
  return path.substr(0, pos == 0 ? 1 : pos);
}

std::optional<FileId> file_identity(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::expected<void, IoError> copy_file_replacing(std::string_view source,
                                                 std::string_view destination) {
  const std::string src_path(source);
  const std::string dst_path(destination);

  // Without blocking: a source swapped for a FIFO since the scan must not hang the run.
  Fd in(open_retrying(src_path.c_str(), O_RDONLY | O_NONBLOCK));
  if (in.get() < 0) return std::unexpected(last_os_error());
  struct stat src_st {};
  if (::fstat(in.get(), &src_st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(src_st.st_mode)) {
    return std::unexpected(IoError::with_message(
        ErrorKind::InvalidInput,
        "the source path is neither a regular file nor a symlink to a regular file"));
  }
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

  struct stat dst_st {};
  if (::stat(dst_path.c_str(), &dst_st) == 0) {
    // Already in place (the output is the input folder, or a link to it):
    // copying onto itself would only risk the file.
    if (dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino) return {};
    // The rename below would replace what opening for writing refuses.
    if (S_ISDIR(dst_st.st_mode)) return std::unexpected(os_error(EISDIR));
    if (::faccessat(AT_FDCWD, dst_path.c_str(), W_OK, AT_EACCESS) != 0)
      return std::unexpected(last_os_error());
  }

  const std::string_view folder = folder_prefix(dst_path);
  std::string temp_path;
  int temp_fd = -1;
  for (int attempt = 0; attempt < 64; ++attempt) {
    temp_path.assign(folder);
    temp_path += temporary_name();
    temp_fd = open_retrying(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (temp_fd >= 0 || errno != EEXIST) break;
  }
  if (temp_fd < 0) return std::unexpected(last_os_error());
  Fd out(temp_fd);

  auto fail = [&](IoError error) -> std::expected<void, IoError> {
    if (out.get() >= 0) out.close();
    ::unlink(temp_path.c_str());
    return std::unexpected(std::move(error));
  };

  if (auto copied = copy_contents(in.get(), out.get()); !copied) return fail(copied.error());
  const timespec times[2] = {src_st.st_atim, src_st.st_mtim};
  (void)::futimens(out.get(), times);  // best effort: the content is what matters
  if (out.close() != 0) return fail(last_os_error());
  if (::rename(temp_path.c_str(), dst_path.c_str()) != 0) return fail(last_os_error());
  return {};
}

std::expected<void, IoError> write_file_atomic(std::string_view path, std::string_view contents) {
  const std::string dst_path(path);
  const std::string_view folder = folder_prefix(dst_path);
  std::string temp_path;
  int temp_fd = -1;
  for (int attempt = 0; attempt < 64; ++attempt) {
    temp_path.assign(folder);
    temp_path += temporary_name();
    temp_fd = open_retrying(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (temp_fd >= 0 || errno != EEXIST) break;
  }
  if (temp_fd < 0) return std::unexpected(last_os_error());
  Fd out(temp_fd);

  auto fail = [&]() -> std::expected<void, IoError> {
    IoError error = last_os_error();
    if (out.get() >= 0) out.close();
    ::unlink(temp_path.c_str());
    return std::unexpected(std::move(error));
  };

  if (!write_all_fd(out.get(), reinterpret_cast<const std::byte*>(contents.data()),
                    contents.size()))
    return fail();
  int synced;
  do {
    synced = ::fsync(out.get());
  } while (synced != 0 && errno == EINTR);
  if (synced != 0) return fail();
  if (out.close() != 0) return fail();
  if (::rename(temp_path.c_str(), dst_path.c_str()) != 0) return fail();
  return {};
}

}  // namespace romaudit::platform
