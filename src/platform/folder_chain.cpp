#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/copy.hpp"

namespace romaudit::platform {

std::vector<FileId> folder_chain(std::string_view directory) {
  std::vector<FileId> chain;
  const std::optional<std::string> resolved = resolved_directory(directory);
  if (!resolved) return chain;
  // Nothing on the resolved path is a link, so its own ancestors are the directory's.
  std::optional<std::string_view> at = std::string_view(*resolved);
  while (at) {
    if (const auto id = file_identity(*at)) chain.push_back(*id);
    at = parent_directory(*at);
  }
  return chain;
}

}  // namespace romaudit::platform
