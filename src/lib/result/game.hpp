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
  // NoDump: the catalogue lists the rom with no dump to find (a collection catalogue's
  // nodump item); it is neither missing nor found.
  enum class Kind : std::uint8_t { Verified, WrongName, Missing, NoDump };
  // Which of the file's digests matched the rom's: the SHA-1, or for a rom without one
  // its MD5 or its CRC-32 (each with the size).
  // ChdHeader: a disk found by the content SHA-1 its CHD file's header records.
  enum class By : std::uint8_t { Sha1, Md5, Crc, ChdHeader };
  Kind kind = Kind::Missing;
  const FileEntry* file = nullptr;  // set for Verified and WrongName
  std::string_view rom_name;        // the rom's name from the DAT
  // The DAT record that decides it: the matched rom, or while missing the first rom
  // of the game bearing the name.
  const Rom* rom = nullptr;
  By by = By::Sha1;         // for Verified and WrongName
  bool headerless = false;  // the file's digest without a header matched

  // The status of a rom nothing was found for: Missing, or NoDump when there is nothing
  // to find.
  static RomStatus unfound(const Rom& rom) {
    return RomStatus{rom.status == DumpStatus::NoDump ? Kind::NoDump : Kind::Missing, nullptr,
                     rom.name, &rom};
  }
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
  // headerless: the file's digest without a header matched. archive_game: when not
  // empty, a member is correctly named only if its archive's name without the extension
  // is this too (the collection mode's rule).
  void record_match(const FileEntry& file, const Rom& rom, RomStatus::By by = RomStatus::By::Sha1,
                    bool headerless = false, std::string_view archive_game = {});

  // Complete once no rom is missing (a nodump rom is never missing): a found rom never
  // becomes missing again.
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
