#include <filesystem>
#include <utility>

#include "src/platform/windows/wide.hpp"
#include "tests/support/support.hpp"

namespace romaudit::test {

// std::filesystem takes narrow texts in the ANSI code page here; go through UTF-16.
std::filesystem::path fs_path(std::string_view utf8) {
  return std::filesystem::path(platform::to_wide(utf8));
}

std::string utf8_path(const std::filesystem::path& path) {
  return platform::from_wide(path.native());
}

}  // namespace romaudit::test

namespace romaudit::test {

// A folder's read-only mark does not stop new files here, and access lists are beyond
// what the tests set up.
RefusingFolder::RefusingFolder(std::string path) : path_(std::move(path)) {}
RefusingFolder::~RefusingFolder() = default;

}  // namespace romaudit::test
