// ReplacingFile's two ways of installing, shared by both platforms: only install_as
// and the error code differ.
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace romaudit::platform {

std::expected<void, IoError> ReplacingFile::install(std::optional<std::int64_t> modified_ns) {
  return install_as(modified_ns, false);
}

std::expected<void, IoError> ReplacingFile::install_new(std::optional<std::int64_t> modified_ns) {
  // Written in place, the file is the destination: it existed.
  if (in_place()) {
    discard();
    return std::unexpected(os_error(already_exists_code()));
  }
  return install_as(modified_ns, true);
}

}  // namespace romaudit::platform
