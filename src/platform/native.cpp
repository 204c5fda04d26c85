// What the core's plain values need from this platform: OS error codes with their kinds
// and messages, and the native rule for quoting paths.
#include "src/core/text.hpp"
#include "src/platform/platform.hpp"

namespace romaudit::platform {

IoError os_error(std::int32_t code) {
  return IoError::os(code, error_kind_from_code(code), error_message(code));
}

IoError last_os_error() {
  return os_error(last_error_code());
}

std::string quote_path(std::string_view path) {
  return romaudit::quote_path(path, paths_are_wtf8() ? PathEncoding::Wtf8 : PathEncoding::Bytes);
}

}  // namespace romaudit::platform
