#include <vector>

#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace romaudit::platform {

std::expected<void, IoError> create_directory_all(std::string_view path) {
  // Walks up until a directory exists or can be made, then creates the missing ones on
  // the way back down; iterative, so a deep tree cannot exhaust the stack. Parents are
  // views into path.
  std::vector<std::string_view> pending;
  std::string_view current = path;
  while (!current.empty()) {  // the empty path is the current directory
    auto made = create_directory(current);
    if (made) break;
    if (made.error().kind() == ErrorKind::NotFound) {
      const auto parent = parent_directory(current);
      if (!parent) {
        return std::unexpected(
            IoError::with_message(ErrorKind::Uncategorized, "failed to create whole tree"));
      }
      pending.push_back(current);
      current = *parent;
      continue;
    }
    // Existing already, or made by another process meanwhile.
    if (is_directory(current)) break;
    return std::unexpected(std::move(made.error()));
  }
  while (!pending.empty()) {
    auto made = create_directory(pending.back());
    if (!made && !is_directory(pending.back())) return std::unexpected(std::move(made.error()));
    pending.pop_back();
  }
  return {};
}

}  // namespace romaudit::platform
