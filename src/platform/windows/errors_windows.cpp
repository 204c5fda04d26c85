// Windows error codes to error kinds, and the system's message texts.
#include <windows.h>

#include <string>

#include "src/core/text.hpp"
#include "src/platform/platform.hpp"
#include "src/platform/windows/wide.hpp"

// Codes that the MinGW-w64 headers do not name.
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif
#ifndef ERROR_DRIVER_CANCEL_TIMEOUT
// The codes defined here become case labels in error_kind_from_code, so a value that repeats
// another label there does not compile.
#define ERROR_DRIVER_CANCEL_TIMEOUT 594L
#endif
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif
#ifndef ERROR_RESOURCE_CALL_TIMED_OUT
#define ERROR_RESOURCE_CALL_TIMED_OUT 5910L
#endif

namespace romaudit::platform {

// Win32 and Winsock codes share one number space without overlap, so one switch serves both: 5
// (ERROR_ACCESS_DENIED) and 10013 (WSAEACCES) both give PermissionDenied. NTSTATUS values are not
// unwrapped here, unlike in error_message, and end up as Uncategorized.
ErrorKind error_kind_from_code(std::int32_t code) {
  using K = ErrorKind;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return K::NotFound;
    case ERROR_ACCESS_DENIED:
    case WSAEACCES:
      return K::PermissionDenied;
    case WSAECONNREFUSED:
      return K::ConnectionRefused;
    case WSAECONNRESET:
      return K::ConnectionReset;
    case ERROR_HOST_UNREACHABLE:
    case WSAEHOSTUNREACH:
      return K::HostUnreachable;
    case ERROR_NETWORK_UNREACHABLE:
    case WSAENETUNREACH:
      return K::NetworkUnreachable;
    case WSAECONNABORTED:
      return K::ConnectionAborted;
    case WSAENOTCONN:
      return K::NotConnected;
    case WSAEADDRINUSE:
      return K::AddrInUse;
    case WSAEADDRNOTAVAIL:
      return K::AddrNotAvailable;
    case WSAENETDOWN:
      return K::NetworkDown;
    case ERROR_BROKEN_PIPE:
    // Writing to a pipe whose other end is closing reports this code instead of ERROR_BROKEN_PIPE.
    case ERROR_NO_DATA:
      return K::BrokenPipe;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return K::AlreadyExists;
    case WSAEWOULDBLOCK:
      return K::WouldBlock;
    case ERROR_DIRECTORY:
      return K::NotADirectory;
    case ERROR_DIRECTORY_NOT_SUPPORTED:
      return K::IsADirectory;
    case ERROR_DIR_NOT_EMPTY:
      return K::DirectoryNotEmpty;
    case ERROR_WRITE_PROTECT:
      return K::ReadOnlyFilesystem;
    case ERROR_INVALID_PARAMETER:
    case WSAEINVAL:
      return K::InvalidInput;
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
    case ERROR_DRIVER_CANCEL_TIMEOUT:
    // Cancelled I/O counts as a timeout too, so the kind alone does not tell the two apart.
    case ERROR_OPERATION_ABORTED:
    case ERROR_SERVICE_REQUEST_TIMEOUT:
    case ERROR_COUNTER_TIMEOUT:
    case ERROR_TIMEOUT:
    case ERROR_RESOURCE_CALL_TIMED_OUT:
    case ERROR_CTX_MODEM_RESPONSE_TIMEOUT:
    case ERROR_CTX_CLIENT_QUERY_TIMEOUT:
    case FRS_ERR_SYSVOL_POPULATE_TIMEOUT:
    case ERROR_DS_TIMELIMIT_EXCEEDED:
    case DNS_ERROR_RECORD_TIMED_OUT:
    case WSAETIMEDOUT:
    case ERROR_IPSEC_IKE_TIMED_OUT:
    case ERROR_RUNLEVEL_SWITCH_TIMEOUT:
    case ERROR_RUNLEVEL_SWITCH_AGENT_TIMEOUT:
      return K::TimedOut;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return K::StorageFull;
    case ERROR_SEEK_ON_DEVICE:
      return K::NotSeekable;
    case ERROR_DISK_QUOTA_EXCEEDED:
      return K::FilesystemQuotaExceeded;
    case ERROR_FILE_TOO_LARGE:
      return K::FileTooLarge;
    case ERROR_BUSY:
      return K::ResourceBusy;
    case ERROR_POSSIBLE_DEADLOCK:
      return K::Deadlock;
    case ERROR_NOT_SAME_DEVICE:
      return K::CrossesDevices;
    case ERROR_TOO_MANY_LINKS:
      return K::TooManyLinks;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return K::InvalidFilename;
    case ERROR_CALL_NOT_IMPLEMENTED:
      return K::Unsupported;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return K::OutOfMemory;
    // Zero (ERROR_SUCCESS) lands here as well.
    default:
      return K::Uncategorized;
  }
}

std::string error_message(std::int32_t code) {
  // NTSTATUS values carried as error codes have this bit set; ntdll holds their texts.
  constexpr DWORD kFacilityNtBit = 0x10000000;
  // System texts may hold inserts such as %1. No arguments are passed, so they must stay as they
  // are, or the formatting would fail.
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // Unsigned, for the bit work below: -805306334 becomes 0xD0000022, and clearing the bit leaves
  // the NTSTATUS 0xC0000022.
  DWORD id = static_cast<DWORD>(code);
  HMODULE module = nullptr;
  if ((id & kFacilityNtBit) != 0) {
    // This takes no reference on the module, so there is nothing to free. On null, the id keeps
    // its bit and only the system's table is searched.
    module = GetModuleHandleW(L"NTDLL.DLL");
    if (module != nullptr) {
      id &= ~kFacilityNtBit;
      // With both sources set, ntdll's table is searched first, then the system's.
      flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
  }
  wchar_t buffer[2048];
  // The size counts wchar_t units, not bytes, and n leaves out the terminator. Language 0 lets the
  // system choose, so the wording varies between machines and is no basis for comparisons.
  const DWORD n = FormatMessageW(flags, module, id, 0, buffer, 2048, nullptr);
  if (n == 0) {
    // Read before the strings are built, since their allocations may overwrite the thread's last
    // error.
    const DWORD lookup_error = GetLastError();
    // Shows the caller's code, not the id with its bit cleared.
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
           std::to_string(static_cast<std::int32_t>(lookup_error)) + ")";
  }
  std::wstring_view text(buffer, n);
  if (!is_valid_utf16(text)) {
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned invalid UTF-16)";
  }
  // Message texts end in "\r\n" and sometimes more white space.
  while (!text.empty() && is_white_space(static_cast<char16_t>(text.back()))) text.remove_suffix(1);
  // The view points into the local buffer, so the text must be converted before returning.
  return from_wide(text);
}

// The value is per thread and later API calls may replace it, so ask directly after the call that
// failed.
std::int32_t last_error_code() {
  return static_cast<std::int32_t>(GetLastError());
}

// Lets code without windows.h build this error; error_kind_from_code turns it into NotFound.
std::int32_t path_not_found_code() {
  return ERROR_PATH_NOT_FOUND;
}

// Of the two codes that map to AlreadyExists, this is the one CreateDirectoryW reports.
std::int32_t already_exists_code() {
  return ERROR_ALREADY_EXISTS;
}

}  // namespace romaudit::platform
