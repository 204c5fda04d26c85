// Path texts on Windows: WTF-8, '\' and '/' both separators, drive prefixes.
#include <windows.h>

#include <string>

#include "src/platform/platform.hpp"
#include "src/platform/windows/wide.hpp"

namespace romaudit::platform {

namespace {

bool is_bare_drive(std::string_view dir) {
  return dir.size() == 2 && dir[1] == ':' &&
         ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z'));
}

}  // namespace

bool paths_are_wtf8() {
  return true;
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  // "C:" names the drive's current directory; "C:\" would be its root.
  if (!out.empty() && !is_separator(out.back()) && !is_bare_drive(dir)) out += '\\';
  out += name;
  return out;
}

std::string_view file_name(std::string_view path) {
  const auto pos = path.find_last_of("\\/");
  if (pos != std::string_view::npos) return path.substr(pos + 1);
  if (path.size() >= 2 && is_bare_drive(path.substr(0, 2))) return path.substr(2);
  return path;
}

std::expected<std::string, IoError> absolute_path(std::string_view path) {
  const std::wstring wide = to_wide(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::unexpected(last_os_error());
    // Too small: the length asked for counts the terminating NUL.
    if (length >= full.size()) {
      full.resize(length);
      continue;
    }
    full.resize(length);
    return from_wide(full);
  }
}

}  // namespace romaudit::platform
