// Copying the found roms' files into the output directory under their catalogue names.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "src/core/hash.hpp"
#include "src/lib/mod.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

namespace {

// One step of the copy in walk order: a game folder to create, or a file to copy.
struct Step {
  std::string folder;  // when not empty: create it first
  const std::string* source = nullptr;
  std::string destination;
  // The files the two paths name before anything is copied, by identity rather than
  // by text, so that any spelling of the input folder ("./in", a link) is seen as it.
  std::optional<platform::FileId> source_id, destination_id;
};

struct FileIdHash {
  std::size_t operator()(const platform::FileId& id) const {
    return static_cast<std::size_t>(seeded_hash(&id, sizeof id));
  }
};

}  // namespace

std::expected<void, IoError> copy_to_output(Verification verification,
                                            std::string_view output_directory) {
  // An empty text names no directory, as for the input directory: it is refused rather
  // than taken as the current one, which would scatter the copies there.
  if (output_directory.empty())
    return std::unexpected(platform::os_error(platform::path_not_found_code()));
  if (auto created = platform::create_directory_all(output_directory); !created) return created;

  std::vector<Step> steps;
  for (const GameEntry& game : verification.games()) {
    const std::vector<RomEntry>& roms = game.result.roms();
    std::string folder(output_directory);
    if (roms.size() >= 2) {
      // A name that would lead outside the output directory (or, on Windows, to a
      // device) is no path of ours: the game is left out without a word.
      if (!platform::is_confined_name(game.name)) continue;
      folder = platform::join_path(output_directory, game.name);
      steps.push_back(Step{folder, nullptr, {}, {}, {}});
    }
    for (const RomEntry& rom : roms) {
      const RomStatus& status = rom.status;
      if (status.kind == RomStatus::Kind::Missing || status.file == nullptr) continue;
      if (!platform::is_confined_name(status.rom_name)) continue;
      std::string destination = platform::join_path(folder, status.rom_name);
      std::optional<platform::FileId> destination_id = platform::file_identity(destination);
      steps.push_back(Step{{},
                           &status.file->path,
                           std::move(destination),
                           platform::file_identity(status.file->path),
                           destination_id});
    }
  }

  // With the output in the input folder, a destination can be an input file that
  // another copy has yet to read (a.bin copied to b.bin while b.bin belongs under
  // c.bin): replacing it first would copy the wrong content and lose the file. Such
  // a copy waits until its destination has been read. Each file is the source of at
  // most one copy, since a file matches one rom.
  std::unordered_set<platform::FileId, FileIdHash> unread;
  for (const Step& step : steps)
    if (step.source_id) unread.insert(*step.source_id);
  const auto must_wait = [&unread](const Step& step) {
    return step.destination_id && step.destination_id != step.source_id &&
           unread.contains(*step.destination_id);
  };
  const auto copy = [&unread](const Step& step) {
    if (step.source_id) unread.erase(*step.source_id);
    return platform::copy_file_replacing(*step.source, step.destination);
  };

  std::vector<const Step*> waiting;
  for (const Step& step : steps) {
    if (!step.folder.empty()) {
      if (auto created = platform::create_directory_all(step.folder); !created) return created;
    } else if (must_wait(step)) {
      waiting.push_back(&step);
    } else if (auto copied = copy(step); !copied) {
      return copied;
    }
  }
  // Later links of a chain were queued after earlier ones, so the queue is walked from
  // its end. Files whose names go round in a circle (a.bin and b.bin each holding the
  // other's content) have no order that keeps both: they are left as they are, and the
  // copy fails rather than report them copied.
  while (!waiting.empty()) {
    bool progressed = false;
    for (std::size_t i = waiting.size(); i-- > 0;) {
      if (must_wait(*waiting[i])) continue;
      if (auto copied = copy(*waiting[i]); !copied) return copied;
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
      progressed = true;
    }
    if (!progressed) {
      return std::unexpected(
          IoError::with_message(ErrorKind::Uncategorized,
                                "files would replace each other: " + waiting.front()->destination));
    }
  }
  return {};
}

}  // namespace romaudit
