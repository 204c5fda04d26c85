// Renames that never replace, flushes and removals (see copy.hpp).
#include <windows.h>

#include <string>

#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"
#include "src/platform/windows/wide.hpp"

namespace romaudit::platform {

std::expected<void, IoError> rename_new(std::string_view from, std::string_view to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing destination fails the move, and without
  // MOVEFILE_COPY_ALLOWED another volume does (ERROR_NOT_SAME_DEVICE); written through,
  // the rename is on disk when the call returns.
  if (!::MoveFileExW(to_wide_path(from).c_str(), to_wide_path(to).c_str(), MOVEFILE_WRITE_THROUGH))
    return std::unexpected(last_os_error());
  return {};
}

std::expected<void, IoError> flush_file(std::string_view path) {
  const HANDLE handle =
      ::CreateFileW(to_wide_path(path).c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
  const bool flushed = ::FlushFileBuffers(handle) != 0;
  const IoError error = flushed ? IoError::from_kind(ErrorKind::Other) : last_os_error();
  ::CloseHandle(handle);
  if (!flushed) return std::unexpected(error);
  return {};
}

std::expected<void, IoError> flush_directory(std::string_view path) {
  // The renames and removals made here are written through; a folder cannot be flushed
  // without write access to it, which its entries' durability does not need.
  (void)path;
  return {};
}

std::expected<void, IoError> remove_file(std::string_view path) {
  if (!::DeleteFileW(to_wide_path(path).c_str())) return std::unexpected(last_os_error());
  return {};
}

std::expected<void, IoError> remove_empty_directory(std::string_view path) {
  if (!::RemoveDirectoryW(to_wide_path(path).c_str())) return std::unexpected(last_os_error());
  return {};
}

std::expected<void, IoError> append_to_file(std::string_view path, std::string_view text) {
  const HANDLE handle = ::CreateFileW(to_wide_path(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
  while (!text.empty()) {
    const DWORD take = text.size() < 0x40000000u ? static_cast<DWORD>(text.size()) : 0x40000000u;
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), take, &written, nullptr) || written == 0) {
      const IoError error = last_os_error();
      ::CloseHandle(handle);
      return std::unexpected(error);
    }
    text.remove_prefix(written);
  }
  ::CloseHandle(handle);
  return {};
}

}  // namespace romaudit::platform
