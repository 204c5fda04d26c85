#pragma once
// Loading the inputs, matching and the report.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "src/core/hash.hpp"
#include "src/core/io_error.hpp"
#include "src/lib/input/dat/mod.hpp"
#include "src/lib/input/files.hpp"
#include "src/lib/output.hpp"
#include "src/lib/result/game.hpp"

namespace romaudit {

// The error that ends a run once the command line was accepted.
struct RunError {
  std::variant<DatError, IoError> value;
  std::string debug() const;
};

struct Inputs {
  DatFile dat_file;
  std::vector<FileEntry> files;
  // Built beside the scan with -jobs (its error reported by match_files); else by it.
  std::optional<std::expected<CatalogueIndex, DigestTextError>> index{};
};

struct GameEntry {
  std::string_view name;  // key: the game's name in the DAT
  GameResult result;
};

// Results of matching; refers into the Inputs, which must outlive it.
class Verification {
 public:
  std::vector<const FileEntry*> unmatched;

  // Games in catalogue order: the DAT order of the first game bearing each name.
  const std::vector<GameEntry>& games() const { return games_; }
  // The result of the game bearing this name, or nullptr when nothing of it was found.
  const GameResult* find(std::string_view game_name) const;

  void add_match(const FileEntry& file, const Game& game, const Rom& rom,
                 RomStatus::By by = RomStatus::By::Sha1, bool headerless = false);
  // From now on, a member is correctly named only inside an archive named after its
  // game (the collection mode's rule).
  void check_archive_names() { archive_names_ = true; }
  // Puts games() into catalogue order; called once matching is done.
  void finish(const DatFile& dat);

 private:
  std::vector<GameEntry> games_;
  bool archive_names_ = false;
  std::unordered_map<std::string_view, std::size_t, SeededStringHash, std::equal_to<>> index_;
};

// Reads the DAT, then scans. With scan threads, the DAT is read on a thread of its
// own while the files are digested; the result is the same, a DAT error first.
std::expected<Inputs, RunError> load_inputs(std::string_view dat_path,
                                            std::string_view input_directory,
                                            ProgressObserver* observer = nullptr,
                                            const ScanOptions& options = {});

std::expected<Verification, DigestTextError> match_files(const Inputs& inputs);

// Writes the report to the (standard output) buffer; a failed write is kept there.
void print_report(const Verification& verification, OutputBuffer& out);
// The report's "--- Matched" line and its game and rom lines (nothing when no game was
// matched), in pieces that never split a character; the number of complete games.
std::size_t emit_matched_games(const Verification& verification,
                               const std::function<void(std::string_view)>& emit);
// The same report as text.
std::string render_report(const Verification& verification);

}  // namespace romaudit
