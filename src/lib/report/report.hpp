#pragma once
// The reports written to files on request: the JSON report and the fixdat.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/lib/input/dat/mod.hpp"
#include "src/lib/mod.hpp"

namespace romaudit {

// An opt-in option given on the command line, with its value.
struct ReportOption {
  using Value = std::variant<bool, std::int64_t, std::uint64_t, std::string>;
  std::string name;
  Value value;
};

struct JsonReportContext {
  std::string_view program_version;
  std::string_view dat_path;  // as given
  std::string_view input_path;
  std::vector<ReportOption> options;  // in declaration order
};

// The whole report as one JSON document (layout: docs/report-json.md).
std::string render_json_report(const DatFile& dat, const Verification& verification,
                               const JsonReportContext& context);

struct Fixdat {
  std::string text;
  // One "Warning: ..." line per rom left out because XML 1.0 cannot carry its texts.
  std::vector<std::string> warnings;
};

// A DAT of exactly what the run did not find: every game that is not complete, with
// its missing roms as the source DAT gives them.
Fixdat render_fixdat(const DatFile& dat, const Verification& verification,
                     std::string_view dat_path);

}  // namespace romaudit
