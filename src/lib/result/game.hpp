#pragma once
// The result of one game: the status of each distinct rom name, and of the game.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/core/hash.hpp"
#include "src/lib/input/dat/mod.hpp"
#include "src/lib/input/file_entry.hpp"

namespace romaudit {

enum class GameStatus : std::uint8_t { Complete, Incomplete };

struct RomStatus {
  enum class Kind : std::uint8_t { Verified, WrongName, Missing };
  Kind kind = Kind::Missing;
  const FileEntry* file = nullptr;  // set for Verified and WrongName
  std::string_view rom_name;        // the rom's name from the DAT
  // The DAT record that decides it: the matched rom, or while missing the first rom
  // of the game bearing the name.
  const Rom* rom = nullptr;
};

struct RomEntry {
  std::string_view name;  // key: the rom's name in the DAT
  RomStatus status;
};

class GameResult {
 public:
  // Every distinct rom name of the game, in DAT order, as Missing.
  explicit GameResult(const Game& game);

  // Sets the rom's status from the file (Verified when the file's own name equals the
  // rom's name byte for byte, WrongName otherwise) and updates the game's status.
  void record_match(const FileEntry& file, const Rom& rom);

  // Complete once no rom is missing: a found rom never becomes missing again.
  GameStatus status() const {
    return missing_ == 0 ? GameStatus::Complete : GameStatus::Incomplete;
  }
  // Walk order: DAT order of the first rom bearing each name; names added later by a
  // same-named game follow in the order they were added.
  const std::vector<RomEntry>& roms() const { return roms_; }

 private:
  std::vector<RomEntry> roms_;
  std::unordered_map<std::string_view, std::size_t, SeededStringHash, std::equal_to<>> index_;
  std::size_t missing_ = 0;  // entries still Missing
};

// The member's name read with "\" as "/" (its own name for the wrong-name check).
bool same_member_name(std::string_view member_name, std::string_view rom_name);

}  // namespace romaudit
