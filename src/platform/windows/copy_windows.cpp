#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "src/core/ascii.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"
#include "src/platform/temporary_name.hpp"
#include "src/platform/windows/wide.hpp"

namespace romaudit::platform {

namespace {

IoError win_error(DWORD code) {
  return os_error(static_cast<std::int32_t>(code));
}

// A component the system maps to a device whatever folder it is in: the part
// before the first dot, trailing blanks dropped, compared without case.
bool is_device_name(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (ascii::equals_ignoring_case(base, device)) return true;
  if (base.size() < 4) return false;
  const std::string_view stem = base.substr(0, 3);
  if (!ascii::equals_ignoring_case(stem, "COM") && !ascii::equals_ignoring_case(stem, "LPT"))
    return false;
  const std::string_view digit = base.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  // Superscript one, two and three (U+00B9, U+00B2, U+00B3) in UTF-8.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

bool is_refused_component(std::string_view component) {
  if (component == "..") return true;
  if (!component.empty() && (component.back() == '.' || component.back() == ' ')) return true;
  return is_device_name(component);
}

bool is_drive_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The component starting at pos, and the position just after it and one separator.
std::size_t skip_component(std::string_view path, std::size_t pos) {
  while (pos < path.size() && !is_separator(path[pos])) ++pos;
  return pos < path.size() ? pos + 1 : pos;
}

// Length of the root part of a path: "\\?\C:\", "\\?\UNC\server\share\",
// "\\server\share\", "C:\", "C:", "\" or nothing.
std::size_t root_length(std::string_view path) {
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_separator(path[3])) {
      const std::string_view rest = path.substr(4);
      if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':')
        return 6 + (rest.size() > 2 && is_separator(rest[2]) ? 1 : 0);
      if (rest.size() >= 4 && ascii::equals_ignoring_case(rest.substr(0, 3), "UNC") &&
          is_separator(rest[3]))
        return skip_component(path, skip_component(path, 8));
      return skip_component(path, 4);
    }
    return skip_component(path, skip_component(path, 2));
  }
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':')
    return path.size() > 2 && is_separator(path[2]) ? 3 : 2;
  return !path.empty() && is_separator(path[0]) ? 1 : 0;
}

// The folder part of a destination, with its trailing separator or bare drive.
std::string_view folder_prefix(std::string_view path) {
  const std::size_t pos = path.find_last_of("\\/");
  if (pos != std::string_view::npos) return path.substr(0, pos + 1);
  return path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':' ? path.substr(0, 2)
                                                                        : std::string_view{};
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

bool is_confined_name(std::string_view name) {
  // A NUL would end the name early when handed to the system.
  if (name.find('\0') != std::string_view::npos) return false;
  if (!name.empty() && is_separator(name.front())) return false;
  if (name.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    if (is_refused_component(name.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string_view> parent_directory(std::string_view path) {
  const std::size_t root = root_length(path);
  while (path.size() > root && is_separator(path.back())) path.remove_suffix(1);
  if (path.size() <= root) return std::nullopt;
  const std::size_t found = path.substr(root).find_last_of("\\/");
  if (found == std::string_view::npos) return path.substr(0, root);
  std::size_t pos = root + found;
  while (pos > root && is_separator(path[pos - 1])) --pos;
  return path.substr(0, pos);
}

std::optional<FileId> file_identity(std::string_view path) {
  Handle file(::CreateFileW(to_wide_path(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::expected<void, IoError> copy_file_replacing(std::string_view source,
                                                 std::string_view destination) {
  const std::wstring src = to_wide_path(source);
  const std::wstring dst = to_wide_path(destination);

  BY_HANDLE_FILE_INFORMATION src_info{};
  {
    // Opened as the copy itself would, so a missing or locked source fails alike.
    Handle in(::CreateFileW(src.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in.valid()) return std::unexpected(last_os_error());
    if (!::GetFileInformationByHandle(in.get(), &src_info)) return std::unexpected(last_os_error());
  }
  {
    Handle existing(::CreateFileW(dst.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION dst_info{};
    if (existing.valid() && ::GetFileInformationByHandle(existing.get(), &dst_info)) {
      // Already in place (the output is the input folder, or a link to it).
      if (dst_info.dwVolumeSerialNumber == src_info.dwVolumeSerialNumber &&
          dst_info.nFileIndexHigh == src_info.nFileIndexHigh &&
          dst_info.nFileIndexLow == src_info.nFileIndexLow)
        return {};
      // The rename below would replace what an in-place copy is refused.
      if ((dst_info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return std::unexpected(win_error(ERROR_ACCESS_DENIED));
    }
  }

  const std::string_view folder = folder_prefix(destination);
  std::wstring temp;
  bool created = false;
  for (int attempt = 0; attempt < 64 && !created; ++attempt) {
    std::string temp_utf8(folder);
    temp_utf8 += temporary_name();
    temp = to_wide_path(temp_utf8);
    // Carries the content and the time stamps; fails rather than replace a file.
    if (::CopyFileExW(src.c_str(), temp.c_str(), nullptr, nullptr, nullptr,
                      COPY_FILE_FAIL_IF_EXISTS)) {
      created = true;
      break;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
    ::DeleteFileW(temp.c_str());
    return std::unexpected(win_error(error));
  }
  if (!created) return std::unexpected(win_error(ERROR_FILE_EXISTS));

  const DWORD attrs = ::GetFileAttributesW(temp.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0)
    ::SetFileAttributesW(temp.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (!::MoveFileExW(temp.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    return std::unexpected(win_error(error));
  }
  return {};
}

std::expected<void, IoError> write_file_atomic(std::string_view path, std::string_view contents) {
  const std::wstring dst = to_wide_path(path);
  const std::string_view folder = folder_prefix(path);
  std::wstring temp;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string temp_utf8(folder);
    temp_utf8 += temporary_name();
    temp = to_wide_path(temp_utf8);
    created = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created != INVALID_HANDLE_VALUE) break;
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  if (created == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());

  bool open = true;
  auto fail = [&](DWORD error) -> std::expected<void, IoError> {
    if (open) ::CloseHandle(created);
    ::DeleteFileW(temp.c_str());
    return std::unexpected(win_error(error));
  };

  const char* data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(created, data, piece, &written, nullptr)) return fail(::GetLastError());
    if (written == 0) return fail(ERROR_WRITE_FAULT);
    data += written;
    left -= written;
  }
  if (!::FlushFileBuffers(created)) return fail(::GetLastError());
  open = false;
  if (!::CloseHandle(created)) return fail(::GetLastError());
  if (!::MoveFileExW(temp.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(::GetLastError());
  return {};
}

}  // namespace romaudit::platform
