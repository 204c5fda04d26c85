#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "src/platform/copy.hpp"
#include "src/platform/interrupt.hpp"
#include "src/platform/platform.hpp"
#include "src/platform/posix/fsync_posix.hpp"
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
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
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

std::optional<FileId> entry_identity(std::string_view path) {
  struct stat st {};
  if (::lstat(std::string(path).c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<std::string> resolved_directory(std::string_view directory) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(
      ::realpath(std::string(directory.empty() ? "." : directory).c_str(), nullptr), &std::free);
  if (resolved == nullptr) return std::nullopt;
  return std::string(resolved.get());
}

bool same_entry_name(std::string_view a, std::string_view b) {
  return a == b;
}

std::expected<void, IoError> respell(std::string_view source, std::string_view destination) {
  if (file_name(source) == file_name(destination)) return {};
  // Between two hard links of one file, rename does nothing, as it should here.
  if (::rename(std::string(source).c_str(), std::string(destination).c_str()) != 0)
    return std::unexpected(last_os_error());
  return {};
}

// ---- the temporary file in flight, for the signal handler -------------------------

namespace {

// One slot per temporary file in flight (copies may run side by side). A slot is
// armed before its file is created and disarmed only once the file is renamed or
// removed, so the handler, which may run on any thread at any moment, never misses a
// file; at worst it removes a name that is already gone.
constexpr std::size_t kMaxTempPath = 4096;
constexpr int kSlots = 16;
enum : int { kFree = 0, kClaimed = 1, kArmed = 2 };
std::atomic<int> g_slot_state[kSlots];
char g_slot_path[kSlots][kMaxTempPath + 1];
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

constexpr int kInterrupting[] = {SIGINT, SIGTERM, SIGHUP};

// The slot now recording the path, or -1 when none is free (more files in flight than
// slots) or the path is too long for the system anyway.
int arm(const std::string& path) {
  if (path.size() > kMaxTempPath) return -1;
  for (int slot = 0; slot < kSlots; ++slot) {
    int expected = kFree;
    if (!g_slot_state[slot].compare_exchange_strong(expected, kClaimed)) continue;
    std::memcpy(g_slot_path[slot], path.c_str(), path.size() + 1);
    g_slot_state[slot].store(kArmed);
    return slot;
  }
  return -1;
}

void disarm(int& slot) {
  if (slot >= 0) g_slot_state[slot].store(kFree);
  slot = -1;
}

extern "C" void remove_temporary_and_end(int sig) {
  // Only calls that are safe in a handler: lock-free atomics, unlink, sigaction, raise.
  for (int slot = 0; slot < kSlots; ++slot)
    if (g_slot_state[slot].load() == kArmed) ::unlink(g_slot_path[slot]);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  // Delivered with the default action as soon as the handler returns.
  ::raise(sig);
}

}  // namespace

void install_interrupt_cleanup() {
  struct sigaction action {};
  action.sa_handler = remove_temporary_and_end;
  ::sigemptyset(&action.sa_mask);
  for (int sig : kInterrupting) ::sigaddset(&action.sa_mask, sig);
  for (int sig : kInterrupting) {
    struct sigaction old {};
    // A signal the parent made us ignore stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

// ---- temporary files beside their destination -----------------------------------

namespace {

// A file written under a name of its own in its destination's folder, recorded for the
// handler from before it exists until it is renamed or removed; going away removes it.
// With no name, it is the destination itself, opened in place.
struct Temporary {
  int fd = -1;
  std::string path;
  int slot = -1;  // the handler's record of path

  Temporary() = default;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() { remove(); }

  // Creates it exclusively, under a fresh name until one is free; false with errno set.
  bool create(std::string_view destination) {
    const std::string_view folder = folder_prefix(destination);
    for (int attempt = 0; attempt < 64; ++attempt) {
      path.assign(folder);
      path += temporary_name();
      slot = arm(path);
      fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd >= 0) return true;
      const int error = errno;
      disarm(slot);
      errno = error;
      if (errno != EEXIST) break;
    }
    path.clear();
    return false;
  }

  // Closes now; the error close gives (a delayed write error on some file systems).
  int close() { return ::close(std::exchange(fd, -1)); }

  // Puts it in the destination's place; false with errno set (it is still there).
  // With `replace` false, an existing destination is kept (EEXIST).
  bool rename_to(const std::string& destination, bool replace = true) {
    if (!replace) {
      if (auto renamed = rename_new(path, destination); !renamed) {
        errno = renamed.error().raw_os_error().value_or(EIO);
        return false;
      }
    } else if (::rename(path.c_str(), destination.c_str()) != 0) {
      return false;
    }
    disarm(slot);
    path.clear();
    return true;
  }

  void remove() {
    if (fd >= 0) ::close(std::exchange(fd, -1));
    if (!path.empty()) {
      ::unlink(path.c_str());
      disarm(slot);
      path.clear();
    }
  }
};

}  // namespace

struct AtomicFile::State {
  Temporary temp;
  std::string destination;
};

void AtomicFile::discard() {
  delete state_;
  state_ = nullptr;
}

std::expected<AtomicFile, IoError> AtomicFile::create(std::string_view path) {
  auto state = std::unique_ptr<State>(new (std::nothrow) State);
  if (!state) return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
  state->destination = std::string(path);
  if (!state->temp.create(state->destination)) return std::unexpected(last_os_error());
  return AtomicFile(state.release());
}

std::expected<void, IoError> AtomicFile::write(std::string_view bytes) {
  if (state_ == nullptr) return std::unexpected(os_error(EBADF));
  if (write_all_fd(state_->temp.fd, reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()))
    return {};
  IoError error = last_os_error();
  discard();
  return std::unexpected(std::move(error));
}

std::expected<void, IoError> AtomicFile::commit() {
  if (state_ == nullptr) return std::unexpected(os_error(EBADF));
  Temporary& temp = state_->temp;
  if (fsync_retrying(temp.fd) == 0 && temp.close() == 0 && temp.rename_to(state_->destination)) {
    discard();
    return {};
  }
  IoError error = last_os_error();
  discard();
  return std::unexpected(std::move(error));
}

std::expected<void, IoError> write_file_atomic(std::string_view path, std::string_view contents) {
  auto file = AtomicFile::create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file->write(contents); !written) return written;
  return file->commit();
}

// ---- ReplacingFile -----------------------------------------------------------------

struct ReplacingFile::State {
  Temporary file;  // no name when writing the destination in place
  std::string destination;
  std::uint64_t written = 0;
};

bool ReplacingFile::in_place() const {
  return state_ != nullptr && state_->file.path.empty();
}

void ReplacingFile::discard() {
  delete state_;
  state_ = nullptr;
}

std::expected<ReplacingFile, IoError> ReplacingFile::create(std::string_view destination) {
  const std::string dst_path(destination);
  struct stat dst_st {};
  const bool exists = ::stat(dst_path.c_str(), &dst_st) == 0;
  if (exists) {
    // The rename below would replace what opening for writing refuses.
    if (S_ISDIR(dst_st.st_mode)) return std::unexpected(os_error(EISDIR));
    if (::faccessat(AT_FDCWD, dst_path.c_str(), W_OK, AT_EACCESS) != 0)
      return std::unexpected(last_os_error());
  }

  auto state = std::unique_ptr<State>(new (std::nothrow) State);
  if (!state) return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
  state->destination = dst_path;
  if (state->file.create(dst_path)) return ReplacingFile(state.release());

  const IoError create_error = last_os_error();
  // A folder that refuses new files while the destination takes writing: in place.
  if (exists && S_ISREG(dst_st.st_mode) && (errno == EACCES || errno == EPERM)) {
    // O_NONBLOCK: a destination swapped for a FIFO since must not hang the run.
    Fd fd(open_retrying(dst_path.c_str(), O_WRONLY | O_NONBLOCK));
    struct stat st {};
    if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
      ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
      state->file.fd = fd.release();
      return ReplacingFile(state.release());
    }
  }
  return std::unexpected(create_error);
}

std::expected<void, IoError> ReplacingFile::write(std::span<const std::byte> data) {
  if (!write_all_fd(state_->file.fd, data.data(), data.size()))
    return std::unexpected(last_os_error());
  state_->written += data.size();
  return {};
}

std::expected<void, IoError> ReplacingFile::install_as(std::optional<std::int64_t> modified_ns,
                                                       bool durable) {
  State& s = *state_;
  auto fail = [this]() -> std::expected<void, IoError> {
    const IoError error = last_os_error();
    discard();
    return std::unexpected(error);
  };
  const bool in_place = s.file.path.empty();
  // In place, a longer old file would keep its tail.
  if (in_place && ::ftruncate(s.file.fd, static_cast<off_t>(s.written)) != 0) return fail();
  if (modified_ns) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(*modified_ns / 1'000'000'000);
    times[1].tv_nsec = static_cast<long>(*modified_ns % 1'000'000'000);
    if (times[1].tv_nsec < 0) {
      times[1].tv_nsec += 1'000'000'000;
      times[1].tv_sec -= 1;
    }
    (void)::futimens(s.file.fd, times);  // best effort: the content is what matters
  }
  if (durable && fsync_retrying(s.file.fd) != 0) return fail();
  if (s.file.close() != 0) return fail();
  if (!in_place && !s.file.rename_to(s.destination, !durable)) return fail();
  const std::string destination = std::move(s.destination);
  delete state_;
  state_ = nullptr;
  if (durable) {
    const std::string_view folder = folder_prefix(destination);
    return flush_directory(folder.empty() ? std::string_view(".") : folder);
  }
  return {};
}

}  // namespace romaudit::platform
