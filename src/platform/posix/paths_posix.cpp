// Path texts: bytes, '/' the one separator.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "src/platform/platform.hpp"

namespace romaudit::platform {

bool paths_are_wtf8() {
  return false;
}

bool is_separator(char c) {
  return c == '/';
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  // Both "a" and "a/" joined with "b" give "a/b". An empty dir adds no separator, which would turn
  // a relative name into an absolute one.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string_view file_name(std::string_view path) {
  const auto pos = path.find_last_of('/');
  // A path ending in '/' gives an empty name.
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

std::expected<std::string, IoError> absolute_path(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string cwd(256, '\0');
  // ERANGE means the buffer is too small: 256 bytes, then 512, and so on until the folder fits.
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return std::unexpected(last_os_error());
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  return path.empty() ? cwd : join_path(cwd, path);
}

}  // namespace romaudit::platform
