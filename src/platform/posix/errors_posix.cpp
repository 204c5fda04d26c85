// errno to error kinds and the C library's message texts.
#include <cerrno>
#include <cstring>
#include <string>

#include "src/platform/platform.hpp"

namespace romaudit::platform {

namespace {

// strerror_r comes in two shapes: XSI returns an int status, GNU a char* that may
// point at a static text instead of the buffer. Overloads accept either.
[[maybe_unused]] const char* strerror_result(int status, const char* buffer) {
  // The XSI shape: the text is in the caller's buffer, and only a zero status vouches for it. Any
  // other status becomes nullptr, which makes error_message build its own text.
  return status == 0 ? buffer : nullptr;
}
// The GNU shape: the returned pointer is the text, and the buffer is ignored because it may never
// have been written.
[[maybe_unused]] const char* strerror_result(const char* text, const char*) {
  return text;
}

}  // namespace

// Expects an errno value. A code without a case is no failure here: it ends as Uncategorized.
ErrorKind error_kind_from_code(std::int32_t code) {
  using K = ErrorKind;
  switch (code) {
    case ENOENT:
      return K::NotFound;
    // Both refusals share one kind, so a caller that must tell them apart needs the raw code.
    case EACCES:
    case EPERM:
      return K::PermissionDenied;
    case ECONNREFUSED:
      return K::ConnectionRefused;
    case ECONNRESET:
      return K::ConnectionReset;
    case EHOSTUNREACH:
      return K::HostUnreachable;
    case ENETUNREACH:
      return K::NetworkUnreachable;
    case ECONNABORTED:
      return K::ConnectionAborted;
    case ENOTCONN:
      return K::NotConnected;
    case EADDRINUSE:
      return K::AddrInUse;
    case EADDRNOTAVAIL:
      return K::AddrNotAvailable;
    case ENETDOWN:
      return K::NetworkDown;
    case EPIPE:
      return K::BrokenPipe;
    case EEXIST:
      return K::AlreadyExists;
    case EAGAIN:
      return K::WouldBlock;
    case ENOTDIR:
      return K::NotADirectory;
    case EISDIR:
      return K::IsADirectory;
    case ENOTEMPTY:
      return K::DirectoryNotEmpty;
    case EROFS:
      return K::ReadOnlyFilesystem;
    case ELOOP:
      return K::FilesystemLoop;
    case ESTALE:
      return K::StaleNetworkFileHandle;
    case EINVAL:
      return K::InvalidInput;
    case ETIMEDOUT:
      return K::TimedOut;
    case ENOSPC:
      return K::StorageFull;
    case ESPIPE:
      return K::NotSeekable;
    case EDQUOT:
      return K::FilesystemQuotaExceeded;
    case EFBIG:
      return K::FileTooLarge;
    case EBUSY:
      return K::ResourceBusy;
    case ETXTBSY:
      return K::ExecutableFileBusy;
    case EDEADLK:
      return K::Deadlock;
    case EXDEV:
      return K::CrossesDevices;
    case EMLINK:
      return K::TooManyLinks;
    case ENAMETOOLONG:
      return K::InvalidFilename;
    case E2BIG:
      return K::ArgumentListTooLong;
    case EINTR:
      return K::Interrupted;
    case ENOSYS:
      return K::Unsupported;
    case ENOMEM:
      return K::OutOfMemory;
    default:
      break;
  }
  // A separate value only on some systems; a duplicate case label elsewhere.
  if (code == EWOULDBLOCK) return K::WouldBlock;
  return K::Uncategorized;
}

std::string error_message(std::int32_t code) {
  char buffer[512] = {};
  // The return type of strerror_r picks the overload at compile time, so no platform test is
  // needed.
  const char* text = strerror_result(strerror_r(code, buffer, sizeof buffer), buffer);
  std::string out = text != nullptr ? text : "Unknown error " + std::to_string(code);
  // Drops trailing spaces and the control characters from tab to carriage return: "Busy \r\n"
  // becomes "Busy". A text of nothing else ends up empty.
  while (!out.empty() && (out.back() == ' ' || (out.back() >= '\t' && out.back() <= '\r'))) {
    out.pop_back();
  }
  return out;
}

// errno belongs to the calling thread and a later library call may overwrite it, so read it
// straight after the failure, before any cleanup.
std::int32_t last_error_code() {
  return errno;
}

// The code that error_kind_from_code turns into NotFound.
std::int32_t path_not_found_code() {
  return ENOENT;
}

std::int32_t already_exists_code() {
  return EEXIST;
}

}  // namespace romaudit::platform
