#include "mod.hpp"

namespace romaudit {

// Placeholders until loading, matching and the report land.
std::string RunError::debug() const {
  return "unimplemented";
}

void Verification::add_match(const FileEntry&, const Game&, const Rom&) {}
void Verification::finish(const DatFile&) {}

std::expected<Inputs, RunError> load_inputs(std::string_view, std::string_view, ScanObserver*) {
  return Inputs{};
}

std::expected<Verification, DigestTextError> match_files(const Inputs&) {
  return Verification{};
}

std::string render_report(const Verification&) {
  return "--- Summary ---\n";
}

}  // namespace romaudit
