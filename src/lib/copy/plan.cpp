#include "src/lib/copy/plan.hpp"

#include <unordered_map>
#include <utility>

#include "src/lib/copy/streamer.hpp"
#include "src/platform/copy.hpp"

namespace romaudit {

Identities disk_identities() {
  return Identities{platform::file_identity, platform::entry_identity};
}

std::vector<Step> plan_steps(const Verification& verification, std::string_view output_directory,
                             const Identities& identities) {
  std::vector<Step> steps;
  for (const GameEntry& game : verification.games()) {
    const std::vector<RomEntry>& roms = game.result.roms();
    std::string folder(output_directory);
    if (roms.size() >= 2) {
      // A name that would lead outside the output directory (or, on Windows, to a
      // device) is no path of ours: the game is left out without a word.
      if (!platform::is_confined_name(game.name)) continue;
      folder = platform::join_path(output_directory, game.name);
      steps.push_back(Step{folder, nullptr, {}, {}, {}, {}});
    }
    for (const RomEntry& rom : roms) {
      const RomStatus& status = rom.status;
      if (status.kind == RomStatus::Kind::Missing || status.file == nullptr) continue;
      if (!platform::is_confined_name(status.rom_name)) continue;
      std::string destination = platform::join_path(folder, status.rom_name);
      std::optional<platform::FileId> destination_id = identities.entry(destination);
      // A member is read out of its archive: the archive is what must stay unreplaced
      // until every member to be copied from it has been read.
      const std::string_view read_from =
          status.file->member ? archive_of(*status.file) : std::string_view(status.file->path);
      steps.push_back(Step{{},
                           status.file,
                           std::move(destination),
                           identities.entry(read_from),
                           identities.file(read_from),
                           destination_id});
    }
  }

  return steps;
}

CopyOrder order_steps(const std::vector<Step>& steps) {
  // With the output in the input folder, a destination can be an input file that
  // another copy has yet to read (a.bin copied to b.bin while b.bin belongs under
  // c.bin): replacing it first would copy the wrong content and lose the file. Such
  // a copy waits on its destination, and each finished read releases the copies
  // waiting on what it read, so that ordering a chain costs no more than its length.
  std::unordered_map<platform::FileId, std::size_t, platform::FileIdHash> unread;
  const auto keys_of = [](const Step& step) {
    std::vector<platform::FileId> keys;
    if (step.source_entry_id) keys.push_back(*step.source_entry_id);
    if (step.source_id && step.source_id != step.source_entry_id) keys.push_back(*step.source_id);
    return keys;
  };
  for (const Step& step : steps)
    for (const platform::FileId& key : keys_of(step)) ++unread[key];
  const auto must_wait = [&unread](const Step& step) {
    if (!step.destination_id || step.destination_id == step.source_id ||
        step.destination_id == step.source_entry_id)
      return false;
    const auto found = unread.find(*step.destination_id);
    return found != unread.end() && found->second > 0;
  };

  // The order the copies are made in: walk order, each copy that waits placed right
  // after the one whose read releases it.
  std::unordered_map<platform::FileId, std::vector<std::size_t>, platform::FileIdHash> waiters;
  CopyOrder result;
  std::vector<bool>& waiting = result.waiting;
  waiting.assign(steps.size(), false);
  std::size_t& still_waiting = result.still_waiting;
  std::vector<std::size_t>& order = result.order;
  std::vector<std::size_t> ready;
  order.reserve(steps.size());
  const auto place_from = [&](std::size_t first) {
    ready.push_back(first);
    while (!ready.empty()) {
      const std::size_t index = ready.back();
      ready.pop_back();
      order.push_back(index);
      for (const platform::FileId& key : keys_of(steps[index])) {
        if (--unread[key] > 0) continue;
        const auto released = waiters.find(key);
        if (released == waiters.end()) continue;
        for (std::size_t waiter : released->second) {
          waiting[waiter] = false;
          --still_waiting;
          ready.push_back(waiter);
        }
        waiters.erase(released);
      }
    }
  };
  // A member whose rom's place is its own archive: copying it would replace the archive
  // it is read from. Refused as files that would replace each other are.
  const auto replaces_own_archive = [](const Step& step) {
    return step.source != nullptr && step.source->member && step.destination_id &&
           (step.destination_id == step.source_id || step.destination_id == step.source_entry_id);
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (!step.folder.empty()) {
      order.push_back(i);
    } else if (replaces_own_archive(step)) {
      waiting[i] = true;
      ++still_waiting;
    } else if (must_wait(step)) {
      waiters[*step.destination_id].push_back(i);
      waiting[i] = true;
      ++still_waiting;
    } else {
      place_from(i);
    }
  }

  return result;
}

}  // namespace romaudit
