#include "mod.hpp"

namespace romaudit {

// Placeholder until copying lands.
std::expected<void, IoError> copy_to_output(Verification, std::string_view) {
  return {};
}

}  // namespace romaudit
