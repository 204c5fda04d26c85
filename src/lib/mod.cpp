#include "src/lib/mod.hpp"

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "src/platform/platform.hpp"

namespace romaudit {

std::string RunError::debug() const {
  return std::visit([](const auto& error) { return error.debug(); }, value);
}

void Verification::add_match(const FileEntry& file, const Game& game, const Rom& rom,
                             RomStatus::By by, bool headerless) {
  // Keyed by name: same-named games share the result made from the first one matched.
  auto [it, inserted] = index_.try_emplace(game.name, games_.size());
  if (inserted) games_.push_back(GameEntry{game.name, GameResult(game)});
  games_[it->second].result.record_match(file, rom, by, headerless,
                                         archive_names_ ? game.name : std::string_view());
}

const GameResult* Verification::find(std::string_view game_name) const {
  auto it = index_.find(game_name);
  return it == index_.end() ? nullptr : &games_[it->second].result;
}

void Verification::finish(const DatFile& dat) {
  if (games_.size() < 2) return;
  std::vector<GameEntry> ordered;
  ordered.reserve(games_.size());
  // Marked by the position before ordering: the index is only rewritten once every
  // game has moved, so a repeated name cannot take another game's place.
  std::vector<bool> placed(games_.size(), false);
  for (const Game& game : dat.game) {
    auto it = index_.find(std::string_view(game.name));
    if (it == index_.end() || placed[it->second]) continue;
    placed[it->second] = true;
    ordered.push_back(std::move(games_[it->second]));
  }
  games_ = std::move(ordered);
  for (std::size_t i = 0; i < games_.size(); ++i) index_.find(games_[i].name)->second = i;
}

std::expected<Inputs, RunError> load_inputs(std::string_view dat_path,
                                            std::string_view input_directory,
                                            ProgressObserver* observer,
                                            const ScanOptions& options) {
  if (options.threads == 0) {
    auto dat = read_dat_file(dat_path);
    if (!dat) return std::unexpected(RunError{std::move(dat.error())});
    auto files = scan_input(input_directory, options, observer);
    if (!files) return std::unexpected(RunError{std::move(files.error())});
    return Inputs{std::move(*dat), std::move(*files)};
  }

  // A failed DAT ends the run whatever the scan finds: the scan stops early.
  std::atomic<bool> dat_failed{false};
  std::optional<std::expected<DatFile, DatError>> dat;
  std::optional<std::expected<CatalogueIndex, DigestTextError>> index;
  std::optional<std::thread> reader;
  std::exception_ptr dat_exception;
  try {
    reader.emplace([&] {
      try {
        dat.emplace(read_dat_file(dat_path, options.threads));
        if (!dat->has_value()) {
          dat_failed.store(true, std::memory_order_relaxed);
        } else {
          index.emplace(build_catalogue_index(**dat, options.threads));
        }
      } catch (...) {
        // A failed allocation: rethrown on this thread, as reading here would have.
        dat_exception = std::current_exception();
        dat_failed.store(true, std::memory_order_relaxed);
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: read it here first, as without threads.
    dat.emplace(read_dat_file(dat_path));
  }
  ScanOptions scan_options = options;
  scan_options.cancelled = &dat_failed;
  // dat belongs to the reader until it is joined.
  std::expected<std::vector<FileEntry>, IoError> files;
  std::exception_ptr scan_exception;
  if (reader || dat->has_value()) {
    try {
      files = scan_input(input_directory, scan_options, observer);
    } catch (...) {
      scan_exception = std::current_exception();
    }
  }
  if (reader) reader->join();
  if (dat_exception) std::rethrow_exception(dat_exception);
  if (!dat->has_value()) return std::unexpected(RunError{std::move(dat->error())});
  if (scan_exception) std::rethrow_exception(scan_exception);
  if (!files) return std::unexpected(RunError{std::move(files.error())});
  // The index refers to the games and roms, which moving the records leaves in place.
  return Inputs{std::move(**dat), std::move(*files), std::move(index)};
}

std::expected<Verification, DigestTextError> match_files(const Inputs& inputs) {
  std::optional<std::expected<CatalogueIndex, DigestTextError>> built;
  const auto& index =
      inputs.index ? *inputs.index : built.emplace(build_catalogue_index(inputs.dat_file));
  if (!index) return std::unexpected(index.error());
  Verification verification;
  for (const FileEntry& file : inputs.files) {
    // A damaged member's digest is of the bytes that could be read: never a match.
    const CatalogueEntry* found = file.unreadable ? nullptr : index->find(file.digest);
    if (found == nullptr) {
      verification.unmatched.push_back(&file);
    } else {
      verification.add_match(file, *found->game, *found->rom);
    }
  }
  verification.finish(inputs.dat_file);
  return verification;
}

namespace {

std::string_view status_text(RomStatus::Kind kind) {
  switch (kind) {
    case RomStatus::Kind::Verified:
      return "Verified.";
    case RomStatus::Kind::WrongName:
      return "Verified, with wrong file name.";
    case RomStatus::Kind::NoDump:
      return "No dump.";
    case RomStatus::Kind::Missing:
      break;
  }
  return "File missing.";
}

// The "--- Matched" line and the game and rom lines, if any game was matched; the
// number of complete games.
template <typename Emit>
std::size_t emit_games(const Verification& verification, Emit&& emit) {
  const auto& games = verification.games();
  std::size_t complete = 0;
  if (games.empty()) return complete;
  std::string line;
  emit("--- Matched " + std::to_string(games.size()) + " games ---\n");
  for (const GameEntry& game : games) {
    const bool is_complete = game.result.status() == GameStatus::Complete;
    if (is_complete) ++complete;
    line.assign("Game ").append(game.name).append(is_complete ? ": Complete\n" : ": Incomplete\n");
    for (const RomEntry& rom : game.result.roms()) {
      line.append("--Rom ").append(rom.name).append(": ").append(status_text(rom.status.kind));
      line += '\n';
    }
    emit(std::string_view(line));
  }
  return complete;
}

// Hands the report to `emit` in pieces that never split a character.
template <typename Emit>
void emit_report(const Verification& verification, Emit&& emit) {
  const auto& games = verification.games();
  const std::size_t complete = emit_games(verification, emit);
  if (!games.empty()) emit(std::string_view("\n"));
  std::string line;
  const std::size_t unmatched = verification.unmatched.size();
  if (unmatched > 0) {
    emit("--- Could not match " + std::to_string(unmatched) + " files ---\n");
    for (const FileEntry* file : verification.unmatched) {
      line = platform::quote_path(file->path);
      line += '\n';
      emit(std::string_view(line));
    }
  }
  emit(std::string_view("--- Summary ---\n"));
  emit("Found " + std::to_string(complete) + " complete games, " +
       std::to_string(games.size() - complete) + " incomplete games, and " +
       std::to_string(unmatched) + " unmatched files.\n");
}

}  // namespace

std::size_t emit_matched_games(const Verification& verification,
                               const std::function<void(std::string_view)>& emit) {
  return emit_games(verification, emit);
}

void print_report(const Verification& verification, OutputBuffer& out) {
  emit_report(verification, [&out](std::string_view text) { out.write(text); });
}

std::string render_report(const Verification& verification) {
  std::string text;
  emit_report(verification, [&text](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace romaudit
