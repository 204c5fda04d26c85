// Fuzz target for the collection mode's catalogue reader over any bytes: every kind and
// encoding it tells apart. A read either fails with a one-line reason or gives records
// whose texts are UTF-8 and whose decoded fields agree with their texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/core/utf8.hpp"
#include "src/lib/input/catalogue/catalogue.hpp"

namespace {

using namespace romaudit;

void check_text(std::string_view text) {
  if (!is_valid_utf8(text)) __builtin_trap();
}

}  // namespace

// Keeps the results from being optimised away.
volatile std::size_t fuzz_sink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that reading one byte past the input is caught.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto dat = read_catalogue_text(bytes);
  if (!dat) {
    const std::string reason = dat.error().debug();
    if (reason.empty() || reason.find('\n') != std::string::npos) __builtin_trap();
    return 0;
  }
  check_text(dat->header_name);
  check_text(dat->declared_header);
  std::size_t items = 0;
  for (const Game& game : dat->game) {
    if (game.name.empty()) __builtin_trap();
    for (std::string_view text : {game.name, game.description, game.cloneof, game.romof})
      check_text(text);
    for (const Rom& rom : game.rom) {
      ++items;
      if (rom.name.empty()) __builtin_trap();
      check_text(rom.name);
      if (!rom.sha1.empty() && !decode_sha1_text(rom.sha1)) __builtin_trap();
      if (rom.md5().empty() == rom.md5_digest().has_value()) __builtin_trap();
      if (rom.has_size == rom.size().empty() || rom.has_crc == rom.crc().empty()) __builtin_trap();
    }
    for (const Disk& disk : game.disk) {
      ++items;
      check_text(disk.name);
      if (!disk.sha1.empty() && !decode_sha1_text(disk.sha1)) __builtin_trap();
    }
  }
  fuzz_sink = items;
  return 0;
}
