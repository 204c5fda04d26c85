#include "src/lib/result/game.hpp"

#include <algorithm>

#include "src/platform/platform.hpp"

namespace romaudit {

GameResult::GameResult(const Game& game) {
  roms_.reserve(game.rom.size());
  index_.reserve(game.rom.size());
  for (const Rom& rom : game.rom) {
    // Roms of one game that share a name share one entry: the first keeps its place.
    if (index_.try_emplace(rom.name, roms_.size()).second) {
      roms_.push_back(RomEntry{rom.name, RomStatus::unfound(rom)});
      if (roms_.back().status.kind == RomStatus::Kind::Missing) ++missing_;
    }
  }
}

void GameResult::record_match(const FileEntry& file, const Rom& rom, RomStatus::By by,
                              bool headerless, std::string_view archive_game) {
  // Byte-exact: no case folding or normalisation, so a rom name with a folder part
  // never equals a file's own name.
  // An archive member's own name is its name inside the archive, with "\" read as "/"
  // on both sides: an archive's layout is checked against the catalogue's.
  bool same_name = file.member ? same_member_name(file.name(), rom.name)
                               : file.name() == std::string_view(rom.name);
  if (same_name && file.member && !archive_game.empty()) {
    const std::string_view archive =
        platform::file_name(std::string_view(file.path).substr(0, file.member->archive_path_size));
    const std::size_t dot = archive.rfind('.');
    same_name =
        archive.substr(0, dot == std::string_view::npos ? archive.size() : dot) == archive_game;
  }
  const RomStatus found{same_name ? RomStatus::Kind::Verified : RomStatus::Kind::WrongName,
                        &file,
                        rom.name,
                        &rom,
                        by,
                        headerless};

  auto [it, inserted] = index_.try_emplace(rom.name, roms_.size());
  if (inserted) {
    // A rom of a same-named game that this result was not created from.
    roms_.push_back(RomEntry{rom.name, found});
  } else {
    RomStatus& status = roms_[it->second].status;
    if (status.kind == RomStatus::Kind::Missing) --missing_;
    status = found;
  }
}

bool same_member_name(std::string_view member_name, std::string_view rom_name) {
  const auto slash = [](char c) { return c == '\\' ? '/' : c; };
  return member_name.size() == rom_name.size() &&
         std::equal(member_name.begin(), member_name.end(), rom_name.begin(),
                    [&](char a, char b) { return slash(a) == slash(b); });
}

}  // namespace romaudit
