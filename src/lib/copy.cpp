// Copying the found roms' files into the output directory under their catalogue names.
#include "platform/copy.hpp"
#include "mod.hpp"
#include "platform/platform.hpp"

namespace romaudit {

std::expected<void, IoError> copy_to_output(Verification verification,
                                            std::string_view output_directory) {
  // An empty text names no directory; taking it as the current one would, with the
  // separator joined after it, put the files at the root of the drive instead.
  if (output_directory.empty())
    return std::unexpected(IoError::from_os(platform::path_not_found_code()));
  if (auto created = platform::create_directory_all(output_directory); !created) return created;

  for (const GameEntry& game : verification.games()) {
    const std::vector<RomEntry>& roms = game.result.roms();
    std::string folder(output_directory);
    if (roms.size() >= 2) {
      // A name that would lead outside the output directory (or, on Windows, to a
      // device) is no path of ours: the game is left out without a word.
      if (!platform::is_confined_name(game.name)) continue;
      folder = platform::join_path(output_directory, game.name);
      if (auto created = platform::create_directory_all(folder); !created) return created;
    }
    for (const RomEntry& rom : roms) {
      const RomStatus& status = rom.status;
      if (status.kind == RomStatus::Kind::Missing || status.file == nullptr) continue;
      if (!platform::is_confined_name(status.rom_name)) continue;
      const std::string destination = platform::join_path(folder, status.rom_name);
      if (auto copied = platform::copy_file_replacing(status.file->path, destination); !copied)
        return copied;
    }
  }
  return {};
}

}  // namespace romaudit
