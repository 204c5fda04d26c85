// Fuzz target for the whole way from DAT bytes to the report: the catalogue reader,
// the digest index, matching a few files made up from the catalogue itself, the
// report's text and the copy's name rule. Nothing touches the file system.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/lib/mod.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace {

using namespace romaudit;

// Files to match: at most this many roms of the catalogue are "found".
constexpr std::size_t kFilesFromRoms = 8;

}  // namespace

// Keeps the results from being optimised away.
volatile std::size_t fuzz_sink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that reading one byte past the input is caught.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto dat = parse_dat_text(bytes);
  if (!dat) {
    if (dat.error().debug().empty()) __builtin_trap();
    return 0;
  }

  // Every rom whose digest decodes must be found under it, as a rom bearing that digest.
  auto index = build_catalogue_index(*dat);
  std::size_t roms = 0;
  std::vector<Sha1Digest> digests;
  for (const Game& game : dat->game) {
    for (const Rom& rom : game.rom) {
      ++roms;
      auto digest = decode_sha1_text(rom.sha1);
      if (!digest) {
        if (index) __builtin_trap();  // the index must have refused it
        continue;
      }
      if (index) {
        const CatalogueEntry* found = index->find(*digest);
        if (found == nullptr) __builtin_trap();
        auto stored = decode_sha1_text(found->rom->sha1);
        if (!stored || *stored != *digest) __builtin_trap();
      }
      if (digests.size() < kFilesFromRoms) digests.push_back(*digest);
    }
  }
  if (!index) {
    if (index.error().debug().empty()) __builtin_trap();
    return 0;
  }
  if (index->size() > roms) __builtin_trap();

  // Files under the rom's own name, under another name, and one that matches nothing
  // (with the document's first bytes as its name, which may be anything but a path).
  Inputs inputs{std::move(*dat), {}};
  std::size_t i = 0;
  for (const Game& game : inputs.dat_file.game) {
    for (const Rom& rom : game.rom) {
      if (i >= digests.size()) break;
      auto digest = decode_sha1_text(rom.sha1);
      if (!digest) continue;
      const std::string name =
          (i % 2 == 0) ? std::string(rom.name) : "renamed " + std::to_string(i);
      inputs.files.push_back(FileEntry{platform::join_path("in", name), *digest});
      ++i;
    }
  }
  FileEntry stray{platform::join_path("in", bytes.substr(0, 40)), {}};
  stray.digest.bytes.fill(0xA5);
  inputs.files.push_back(stray);

  auto verification = match_files(inputs);
  if (!verification) __builtin_trap();  // the same catalogue indexed above
  // Results refer to the scanned files and never past them.
  const FileEntry* first = inputs.files.data();
  const FileEntry* last = first + inputs.files.size();
  std::size_t confined = 0;
  for (const GameEntry& game : verification->games()) {
    for (const RomEntry& rom : game.result.roms()) {
      const FileEntry* file = rom.status.file;
      if ((rom.status.kind == RomStatus::Kind::Missing) != (file == nullptr)) __builtin_trap();
      if (file != nullptr && (file < first || file >= last)) __builtin_trap();
      if (platform::is_confined_name(rom.status.rom_name)) ++confined;
    }
    if (platform::is_confined_name(game.name)) ++confined;
  }
  const std::string report = render_report(*verification);
  if (report.find("--- Summary ---\n") == std::string::npos) __builtin_trap();

  fuzz_sink = report.size() + confined;
  return 0;
}
