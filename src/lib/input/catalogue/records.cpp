// The records both catalogue kinds build, and the checks of an item's digests.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "src/core/ascii.hpp"
#include "src/core/text.hpp"
#include "src/lib/input/catalogue/impl.hpp"
#include "src/lib/input/hex.hpp"

namespace romaudit::catalogue {

namespace {

// A size in decimal, or in hexadecimal after 0x (as software lists write some sizes).
bool parse_size(std::string_view text, std::uint64_t& value) {
  value = 0;
  // The length must exceed 2, so a bare 0x goes on to the decimal loop and is refused there at its
  // x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    // Sixteen digits of four bits fill the 64 bits exactly, so the shifts below cannot lose any.
    if (text.size() > 16 || !all_hex(text)) return false;
    for (const char c : text) value = value << 4 | hex_value(c);
    return true;
  }
  // UINT64_MAX has 20 decimal digits. Anything longer is refused, even when the extra digits are
  // leading zeros.
  if (text.size() > 20) return false;
  for (const char c : text) {
    if (!ascii::is_digit(c)) return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since the product could wrap unnoticed. With value
    // 1844674407370955161, a next digit 5 gives a limit of 1844674407370955161 and passes,
    // reaching UINT64_MAX; a 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// A CRC-32 of one to eight hexadecimal digits (some tools drop leading zeros), after an
// optional 0x; text is left without the 0x.
bool parse_crc(std::string_view& text, std::uint32_t& value) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  // The length is taken after the prefix is cut, so 0x0012ABCD passes with its eight digits.
  if (text.size() > 8 || !all_hex(text)) return false;
  value = 0;
  for (const char c : text) value = value << 4 | hex_value(c);
  return true;
}

}  // namespace

DumpStatus parse_status(std::string_view text) {
  if (ascii::equals_ignoring_case(text, "nodump")) return DumpStatus::NoDump;
  if (ascii::equals_ignoring_case(text, "baddump")) return DumpStatus::BadDump;
  return DumpStatus::Good;
}

// Only views are kept, and a repeated key overwrites the earlier value, except for the status.
void ItemTexts::set(std::string_view key, std::string_view value) {
  using ascii::equals_ignoring_case;
  if (equals_ignoring_case(key, "name")) {
    name = value;
  } else if (equals_ignoring_case(key, "sha1")) {
    sha1 = value;
  } else if (equals_ignoring_case(key, "crc")) {
    crc = value;
  } else if (equals_ignoring_case(key, "size")) {
    size = value;
  } else if (equals_ignoring_case(key, "md5")) {
    md5 = value;
  } else if (equals_ignoring_case(key, "status") || equals_ignoring_case(key, "flags")) {
    // A value that means a good dump never clears an earlier bad one, so the order of status and
    // flags does not matter when only one of them marks the dump.
    if (const DumpStatus given = parse_status(value); given != DumpStatus::Good) status = given;
  }
}

// Also discards the items of a nameless game, which end_game leaves in the vectors.
void Records::begin_game() {
  game_ = Game{};
  roms_.clear();
  disks_.clear();
}

// The copy is shared only if the name was set first; otherwise the text is stored separately.
void Records::set_description(std::string_view text) {
  // Most descriptions repeat the name: one copy serves both.
  game_.description = text == game_.name ? game_.name : texts_.store(text);
}

// Gives a line such as: rom A of game B: size 12x is not a size, with A, B and 12x quoted. The
// game is left out while it has no name.
CatalogueError Records::item_error(std::string_view kind, const ItemTexts& item,
                                   std::string_view field, std::string_view value,
                                   std::string_view expected) const {
  std::string reason(kind);
  reason += ' ';
  append_quoted_message(reason, item.name);
  if (!game_.name.empty()) {
    reason += " of game ";
    append_quoted_message(reason, game_.name);
  }
  reason += ": ";
  reason += field;
  reason += ' ';
  append_quoted_message(reason, value);
  reason += " is not ";
  reason += expected;
  return CatalogueError{std::move(reason)};
}

// Every check comes before the first store, so a refused item leaves nothing behind in the arena
// or the vector.
std::expected<void, CatalogueError> Records::add_rom(const ItemTexts& item) {
  if (item.name.empty()) return {};
  Rom rom;
  rom.status = item.status;
  if (!item.size.empty()) {
    if (!parse_size(item.size, rom.size_value))
      return std::unexpected(item_error("rom", item, "size", item.size, "a size"));
    rom.has_size = true;
  }
  // A copy of the view, because parse_crc cuts the 0x from it; the error still shows the text as
  // written.
  std::string_view crc = item.crc;
  if (!crc.empty()) {
    if (!parse_crc(crc, rom.crc_value))
      return std::unexpected(item_error("rom", item, "crc", item.crc, "a CRC-32"));
    rom.has_crc = !crc.empty();
  }
  if (!item.md5.empty() && (item.md5.size() != 32 || !all_hex(item.md5)))
    return std::unexpected(item_error("rom", item, "md5", item.md5, "an MD5 digest"));
  if (!item.sha1.empty() && (item.sha1.size() != 40 || !all_hex(item.sha1)))
    return std::unexpected(item_error("rom", item, "sha1", item.sha1, "a SHA-1 digest"));
  rom.name = texts_.store(item.name);
  rom.sha1 = texts_.store(item.sha1);
  // The size goes in as written, with any 0x, but the CRC without its own.
  if (!item.size.empty() || !crc.empty() || !item.md5.empty())
    rom.kept = texts_.store(join_kept(kept_scratch_, item.size, crc, item.md5));
  roms_.push_back(rom);
  return {};
}

// Only the SHA-1 is checked here: a size, CRC or MD5 given for a disk is ignored, even if
// malformed.
std::expected<void, CatalogueError> Records::add_disk(const ItemTexts& item) {
  if (item.name.empty()) return {};
  if (!item.sha1.empty() && (item.sha1.size() != 40 || !all_hex(item.sha1)))
    return std::unexpected(item_error("disk", item, "sha1", item.sha1, "a SHA-1 digest"));
  disks_.push_back(Disk{texts_.store(item.name), texts_.store(item.sha1), item.status});
  return {};
}

void Records::end_game() {
  if (game_.name.empty()) return;
  game_.rom.assign(roms_.begin(), roms_.end());
  game_.disk.assign(disks_.begin(), disks_.end());
  dat_.game.push_back(std::move(game_));
  // The move may leave the old name in place; a fresh game has none, so a second end_game adds
  // nothing.
  game_ = Game{};
}

// The games' texts are views into the arena's blocks, so the arena must travel with them. Call
// this last, as it empties the records.
DatFile Records::finish() {
  dat_.texts = std::move(texts_);
  return std::move(dat_);
}

}  // namespace romaudit::catalogue
