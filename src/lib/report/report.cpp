#include "report/report.hpp"

#include <cstddef>
#include <type_traits>
#include <unordered_set>

#include "common/hash.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"
#include "report/json.hpp"

namespace romaudit {

namespace {

// Calls visit(game, result, found) for every game name of the catalogue, in catalogue
// order (the first game bearing each name): with its result when something of it was
// found, otherwise with a result of all its roms missing.
template <class Visit>
void for_each_catalogue_game(const DatFile& dat, const Verification& verification, Visit&& visit) {
  std::unordered_set<std::string_view, SeededStringHash, std::equal_to<>> seen;
  seen.reserve(dat.game.size());
  for (const Game& game : dat.game) {
    if (!seen.insert(game.name).second) continue;
    if (const GameResult* result = verification.find(game.name)) {
      visit(game, *result, true);
    } else {
      const GameResult missing(game);
      visit(game, missing, false);
    }
  }
}

// ---- JSON ------------------------------------------------------------------------

std::string_view rom_status_name(RomStatus::Kind kind) {
  switch (kind) {
    case RomStatus::Kind::Verified:
      return "verified";
    case RomStatus::Kind::WrongName:
      return "wrong_name";
    case RomStatus::Kind::Missing:
      break;
  }
  return "missing";
}

void append_lower_hex(std::string& out, std::string_view hex) {
  for (char c : hex) out += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
}

void append_option_value(std::string& out, const ReportOption::Value& value) {
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, std::string>) {
          append_json_text(out, v);
        } else {
          out += std::to_string(v);
        }
      },
      value);
}

// ---- fixdat ----------------------------------------------------------------------

// Whether XML 1.0 can carry every character of valid UTF-8 text: of the characters it
// leaves out, only the C0 controls other than tab and line ends, U+FFFE and U+FFFF can
// occur in valid UTF-8.
bool xml_can_carry(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return false;
    if (b == 0xEF && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(utf8[i + 2]) & 0xFE) == 0xBE)
      return false;
  }
  return true;
}

// Escapes for attribute values and element text alike: tabs and line ends as
// character references, so that a reader's normalisation leaves them as they were.
void append_xml_escaped(std::string& out, std::string_view text) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view escape;
    switch (text[i]) {
      case '&':
        escape = "&amp;";
        break;
      case '<':
        escape = "&lt;";
        break;
      case '>':
        escape = "&gt;";
        break;
      case '"':
        escape = "&quot;";
        break;
      case '\t':
        escape = "&#9;";
        break;
      case '\n':
        escape = "&#10;";
        break;
      case '\r':
        escape = "&#13;";
        break;
      default:
        continue;
    }
    out.append(text, plain, i - plain);
    out += escape;
    plain = i + 1;
  }
  out.append(text, plain);
}

void append_attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  append_xml_escaped(out, value);
  out += '"';
}

// The catalogue's name for the fixdat's header: its header's name, else its file name;
// a text XML 1.0 cannot carry in its quoted form (printable, escapes spelled out).
std::string catalogue_name(const DatFile& dat, std::string_view dat_path) {
  if (!dat.header_name.empty()) {
    if (xml_can_carry(dat.header_name)) return std::string(dat.header_name);
    const std::string quoted = quote_message(dat.header_name);
    return quoted.substr(1, quoted.size() - 2);
  }
  const std::string_view file = platform::file_name(dat_path);
  if (is_valid_utf8(file) && xml_can_carry(file)) return std::string(file);
  const std::string quoted = quote_path(file);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::string render_json_report(const DatFile& dat, const Verification& verification,
                               const JsonReportContext& context) {
  std::string games;
  std::size_t missing_games = 0;
  for_each_catalogue_game(
      dat, verification, [&](const Game& game, const GameResult& result, bool found) {
        std::string_view status = "missing";
        if (found) {
          status = result.status() == GameStatus::Complete ? "complete" : "incomplete";
        } else {
          ++missing_games;
        }
        games += games.empty() ? "\n    {\"name\": " : ",\n    {\"name\": ";
        append_json_text(games, game.name);
        games.append(", \"status\": \"").append(status).append("\", \"roms\": [");
        bool first_rom = true;
        for (const RomEntry& rom : result.roms()) {
          games += first_rom ? "{\"name\": " : ", {\"name\": ";
          first_rom = false;
          append_json_text(games, rom.name);
          games += ", \"sha1\": \"";
          if (rom.status.rom != nullptr) append_lower_hex(games, rom.status.rom->sha1);
          games.append("\", \"status\": \"").append(rom_status_name(rom.status.kind)).append("\"");
          if (rom.status.file != nullptr) {
            games += ", \"path\": ";
            append_json_text(games, rom.status.file->path);
          }
          games += '}';
        }
        games += "]}";
      });

  std::size_t complete = 0;
  for (const GameEntry& entry : verification.games()) {
    if (entry.result.status() == GameStatus::Complete) ++complete;
  }

  std::string out = "{\n  \"format\": {\"name\": \"romaudit-report\", \"version\": 1},\n";
  out += "  \"program\": {\"name\": \"romaudit\", \"version\": ";
  append_json_string(out, context.program_version);
  out += "},\n  \"dat\": ";
  append_json_text(out, context.dat_path);
  out += ",\n  \"input\": ";
  append_json_text(out, context.input_path);
  out += ",\n  \"options\": {";
  for (std::size_t i = 0; i < context.options.size(); ++i) {
    if (i > 0) out += ", ";
    append_json_string(out, context.options[i].name);
    out += ": ";
    append_option_value(out, context.options[i].value);
  }
  out += "},\n  \"summary\": {\"complete\": " + std::to_string(complete) +
         ", \"incomplete\": " + std::to_string(verification.games().size() - complete) +
         ", \"missing\": " + std::to_string(missing_games) +
         ", \"unmatched\": " + std::to_string(verification.unmatched.size()) + "},\n";
  out += "  \"games\": [";
  out += games;
  out += games.empty() ? "],\n" : "\n  ],\n";
  out += "  \"unmatched\": [";
  for (std::size_t i = 0; i < verification.unmatched.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    append_json_text(out, verification.unmatched[i]->path);
  }
  out += verification.unmatched.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

Fixdat render_fixdat(const DatFile& dat, const Verification& verification,
                     std::string_view dat_path) {
  Fixdat fixdat;
  std::string& out = fixdat.text;
  const std::string name = "fixdat: " + catalogue_name(dat, dat_path);
  out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<datafile>\n\t<header>\n\t\t<name>";
  append_xml_escaped(out, name);
  out += "</name>\n\t\t<description>";
  append_xml_escaped(out, name);
  out += "</description>\n\t</header>\n";

  std::string roms;
  for_each_catalogue_game(dat, verification, [&](const Game& game, const GameResult& result, bool) {
    if (result.status() == GameStatus::Complete) return;
    const bool game_carried = xml_can_carry(game.name);
    roms.clear();
    for (const RomEntry& entry : result.roms()) {
      if (entry.status.kind != RomStatus::Kind::Missing || entry.status.rom == nullptr) continue;
      const Rom& rom = *entry.status.rom;
      if (!game_carried || !xml_can_carry(rom.name) || !xml_can_carry(rom.size()) ||
          !xml_can_carry(rom.crc()) || !xml_can_carry(rom.md5()) || !xml_can_carry(rom.sha1)) {
        fixdat.warnings.push_back("Warning: rom " + quote_message(rom.name) + " of game " +
                                  quote_message(game.name) +
                                  " left out of the fixdat: XML 1.0 cannot carry its text\n");
        continue;
      }
      roms += "\t\t<rom";
      append_attribute(roms, "name", rom.name);
      for (const auto& [attribute, text] :
           {std::pair{"size", rom.size()}, std::pair{"crc", rom.crc()},
            std::pair{"md5", rom.md5()}}) {
        if (!text.empty()) append_attribute(roms, attribute, text);
      }
      append_attribute(roms, "sha1", rom.sha1);
      roms += "/>\n";
    }
    if (roms.empty()) return;  // nothing missing that the fixdat can list
    out += "\t<game";
    append_attribute(out, "name", game.name);
    out += ">\n";
    out += roms;
    out += "\t</game>\n";
  });
  out += "</datafile>\n";
  return fixdat;
}

}  // namespace romaudit
