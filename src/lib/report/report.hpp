#pragma once
// The reports written to files on request: the JSON report and the fixdat (the HTML
// report, html.hpp, walks the same source).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "src/core/hash.hpp"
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

// The games of the catalogue as both reports walk them: every game name in catalogue
// order (the first game bearing it), with its result when something of it was found.
// Refers into the DatFile and the Verification.
class ReportSource {
 public:
  ReportSource(const DatFile& dat, const Verification& verification);

  struct Entry {
    const Game* game;
    const GameResult* result;  // nullptr when nothing of the game was found
  };
  const DatFile& dat() const { return dat_; }
  const Verification& verification() const { return verification_; }
  const std::vector<Entry>& games() const { return games_; }

 private:
  const DatFile& dat_;
  const Verification& verification_;
  std::vector<Entry> games_;
};

// Calls visit(game, status, roms) for every game of the source: with its result's
// status and roms when something of it was found, otherwise with nullopt and its
// distinct roms, all missing or nodump (as a result made from the game would give them, without
// making one per game).
template <class Visit>
void for_each_catalogue_game(const ReportSource& source, Visit&& visit) {
  std::vector<RomEntry> missing;
  std::unordered_set<std::string_view, SeededStringHash, std::equal_to<>> names;
  for (const ReportSource::Entry& entry : source.games()) {
    const Game& game = *entry.game;
    if (entry.result != nullptr) {
      visit(game, std::optional<GameStatus>(entry.result->status()),
            std::span(entry.result->roms()));
      continue;
    }
    missing.clear();
    // Few roms: compared pairwise; many: through a set.
    constexpr std::size_t kPairwise = 32;
    names.clear();
    for (const Rom& rom : game.rom) {
      bool repeated = false;
      if (game.rom.size() <= kPairwise) {
        for (const RomEntry& seen : missing) repeated = repeated || seen.name == rom.name;
      } else {
        repeated = !names.insert(rom.name).second;
      }
      if (!repeated) {
        missing.push_back(RomEntry{rom.name, RomStatus::unfound(rom)});
      }
    }
    visit(game, std::optional<GameStatus>(), std::span<const RomEntry>(missing));
  }
}

// The entity that stands for &, <, > or " in markup (element text and quoted
// attributes alike); empty for any other character.
constexpr std::string_view markup_entity(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    default:
      return {};
  }
}

// Takes the text made so far, and leaves out empty to go on with: given to a renderer,
// it is called between games once the text reaches kReportPiece bytes, so that a large
// report goes out in pieces through one small buffer instead of filling fresh memory.
using ReportDrain = std::function<void(std::string&)>;
inline constexpr std::size_t kReportPiece = std::size_t{1} << 20;

// Replaces out with the whole report as one JSON document (layout:
// docs/report-json.md), or with what follows the pieces given to drain. Its storage is
// reused: the text is large for a large catalogue.
void render_json_report(const ReportSource& source, const JsonReportContext& context,
                        std::string& out, const ReportDrain& drain = {});

// The pieces a JSON report is made of, for the one- and the many-catalogue layouts.
struct ReportCounts {
  std::size_t complete = 0;
  std::size_t incomplete = 0;
  std::size_t missing = 0;  // games of which nothing was found
};
ReportCounts count_games(const ReportSource& source);
// The report's first members, from "{" to the options' value: format, program, dat
// (when given), input, options.
void append_json_head(std::string& out, int version, std::string_view program_version,
                      std::optional<std::string_view> dat_path, std::string_view input_path,
                      const std::vector<ReportOption>& options);
// {"name": value, ...} of the options given.
void append_json_options(std::string& out, const std::vector<ReportOption>& options);
// The source's games as a JSON array, one game a line after `indent`, the closing
// bracket two blanks less indented.
// match_kinds: each found rom says which digest matched it ("by"), as the collection
// run's report does.
void append_json_games(std::string& out, const ReportSource& source, std::string_view indent,
                       const ReportDrain& drain = {}, bool match_kinds = false);
// What the games of the source will likely take in a JSON report.
std::size_t json_games_estimate(const DatFile& dat);

// Replaces out with a DAT of exactly what the run did not find: every game that is not
// complete, with its missing roms as the source DAT gives them. Returns a "Warning: "
// line for each rom left out because XML 1.0 cannot carry its texts. With drain, as
// render_json_report.
std::vector<std::string> render_fixdat(const ReportSource& source, std::string_view dat_path,
                                       std::string& out, const ReportDrain& drain = {});

// Whether a file's first bytes are those of a JSON report (its `format` object) or of
// a fixdat (the mark in its header) as this program writes them: only such a file may
// be replaced by a new one.
bool is_json_report(std::string_view head);
bool is_fixdat(std::string_view head);

}  // namespace romaudit
