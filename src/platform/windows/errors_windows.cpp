// Windows error codes to error kinds, and the system's message texts.
#include <windows.h>

#include <string>

#include "src/platform/platform.hpp"
#include "src/platform/windows/wide.hpp"

namespace romaudit::platform {

ErrorKind error_kind_from_code(std::int32_t code) {
  using K = ErrorKind;
  switch (code) {
    case 2:
    case 3:
    case 15:
    case 53:
    case 67:
      return K::NotFound;
    case 5:
    case 10013:
      return K::PermissionDenied;
    case 10061:
      return K::ConnectionRefused;
    case 10054:
      return K::ConnectionReset;
    case 1232:
    case 10065:
      return K::HostUnreachable;
    case 1231:
    case 10051:
      return K::NetworkUnreachable;
    case 10053:
      return K::ConnectionAborted;
    case 10057:
      return K::NotConnected;
    case 10048:
      return K::AddrInUse;
    case 10049:
      return K::AddrNotAvailable;
    case 10050:
      return K::NetworkDown;
    case 109:
    case 232:
      return K::BrokenPipe;
    case 80:
    case 183:
      return K::AlreadyExists;
    case 10035:
      return K::WouldBlock;
    case 267:
      return K::NotADirectory;
    case 336:
      return K::IsADirectory;
    case 145:
      return K::DirectoryNotEmpty;
    case 19:
      return K::ReadOnlyFilesystem;
    case 87:
    case 10022:
      return K::InvalidInput;
    case 121:
    case 258:
    case 594:
    case 995:
    case 1053:
    case 1121:
    case 1460:
    case 5910:
    case 7012:
    case 7040:
    case 8014:
    case 8226:
    case 9705:
    case 10060:
    case 13805:
    case 15402:
    case 15403:
      return K::TimedOut;
    case 39:
    case 112:
      return K::StorageFull;
    case 132:
      return K::NotSeekable;
    case 1295:
      return K::FilesystemQuotaExceeded;
    case 223:
      return K::FileTooLarge;
    case 170:
      return K::ResourceBusy;
    case 1131:
      return K::Deadlock;
    case 17:
      return K::CrossesDevices;
    case 1142:
      return K::TooManyLinks;
    case 123:
    case 161:
    case 206:
      return K::InvalidFilename;
    case 120:
      return K::Unsupported;
    case 8:
    case 14:
      return K::OutOfMemory;
    default:
      return K::Uncategorized;
  }
}

namespace {

// White space as Unicode defines it; message texts end in "\r\n" and sometimes more.
bool is_white_space(wchar_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string error_message(std::int32_t code) {
  // NTSTATUS values carried as error codes have this bit set; ntdll holds their texts.
  constexpr DWORD kFacilityNtBit = 0x10000000;
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD id = static_cast<DWORD>(code);
  HMODULE module = nullptr;
  if ((id & kFacilityNtBit) != 0) {
    module = GetModuleHandleW(L"NTDLL.DLL");
    if (module != nullptr) {
      id &= ~kFacilityNtBit;
      flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
  }
  wchar_t buffer[2048];
  const DWORD n = FormatMessageW(flags, module, id, 0, buffer, 2048, nullptr);
  if (n == 0) {
    const DWORD lookup_error = GetLastError();
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
           std::to_string(static_cast<std::int32_t>(lookup_error)) + ")";
  }
  std::wstring_view text(buffer, n);
  if (!is_valid_utf16(text)) {
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned invalid UTF-16)";
  }
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return from_wide(text);
}

std::int32_t last_error_code() {
  return static_cast<std::int32_t>(GetLastError());
}

std::int32_t path_not_found_code() {
  return ERROR_PATH_NOT_FOUND;
}

}  // namespace romaudit::platform
