#include <filesystem>

#include "tests/support/support.hpp"

namespace romaudit::test {

// Paths are bytes: hand them over unchanged.
std::filesystem::path fs_path(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string utf8_path(const std::filesystem::path& path) {
  return path.native();
}

}  // namespace romaudit::test
