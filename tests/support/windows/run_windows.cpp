#include "support/support.hpp"

namespace romaudit::test {

// Placeholder until process spawning lands.
RunResult run_program(const std::vector<std::string>&, const std::optional<std::string>&) {
  return {};
}
std::string program_path() {
  return {};
}

}  // namespace romaudit::test
