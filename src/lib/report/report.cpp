#include "src/lib/report/report.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "src/core/hash.hpp"
#include "src/core/text.hpp"
#include "src/core/utf8.hpp"
#include "src/lib/report/json.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

namespace {

// Appends a hexadecimal digest text in lower case.
void append_lower_hex(std::string& out, std::string_view hex) {
  const std::size_t start = out.size();
  out += hex;
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'F') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
}

// Gives the text to drain once it has grown to a piece.
void drain_full(std::string& out, const ReportDrain& drain) {
  if (drain && out.size() >= kReportPiece) {
    drain(out);
    out.clear();
  }
}

// ---- JSON ------------------------------------------------------------------------

constexpr std::string_view kJsonFormatName = "romaudit-report";

// Takes JSON white space, then `token`, from the front of text.
bool take_json_token(std::string_view& text, std::string_view token) {
  while (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' || text[0] == '\r'))
    text.remove_prefix(1);
  if (!text.starts_with(token)) return false;
  text.remove_prefix(token.size());
  return true;
}

std::string_view rom_status_name(RomStatus::Kind kind) {
  switch (kind) {
    case RomStatus::Kind::Verified:
      return "verified";
    case RomStatus::Kind::WrongName:
      return "wrong_name";
    case RomStatus::Kind::NoDump:
      return "nodump";
    case RomStatus::Kind::Missing:
      break;
  }
  return "missing";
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

// What tells a fixdat of this program from any other catalogue: its header's comment.
constexpr std::string_view kFixdatStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<datafile>\n\t<header>\n";
constexpr std::string_view kFixdatMark = "<comment>fixdat written by romaudit</comment>";

// How append_xml_escaped treats each byte of valid UTF-8.
enum class XmlByte : std::uint8_t { Plain, Escaped, Never, MaybeNonCharacter };
constexpr std::array<XmlByte, 256> kXmlByte = [] {
  std::array<XmlByte, 256> table{};
  // Of the characters XML 1.0 leaves out, only the C0 controls other than tab and line
  // ends, U+FFFE and U+FFFF (EF BF BE, EF BF BF) can occur in valid UTF-8.
  for (std::size_t c = 0; c < 0x20; ++c) table[c] = XmlByte::Never;
  for (char c : std::string_view("&<>\"\t\n\r")) {
    table[static_cast<unsigned char>(c)] = XmlByte::Escaped;
  }
  table[0xEF] = XmlByte::MaybeNonCharacter;
  return table;
}();

// Appends valid UTF-8 text escaped for attribute values and element text alike: tabs
// and line ends as character references, so that a reader's normalisation leaves them
// as they were. Returns false, with part of the text appended, when XML 1.0 cannot
// carry one of its characters. Runs of plain bytes are copied whole.
[[nodiscard]] bool append_xml_escaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* run = p;
    while (p < end && kXmlByte[static_cast<unsigned char>(*p)] == XmlByte::Plain) ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const char c = *p++;
    switch (kXmlByte[static_cast<unsigned char>(c)]) {
      case XmlByte::Never:
        return false;
      case XmlByte::MaybeNonCharacter:
        if (end - p >= 2 && static_cast<unsigned char>(p[0]) == 0xBF &&
            (static_cast<unsigned char>(p[1]) & 0xFE) == 0xBE)
          return false;
        out += c;
        continue;
      case XmlByte::Plain:
      case XmlByte::Escaped:
        break;
    }
    if (const std::string_view entity = markup_entity(c); !entity.empty()) {
      out += entity;
      continue;
    }
    switch (c) {
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      default:
        out += "&#13;";
        break;
    }
  }
  return true;
}

bool xml_can_carry(std::string_view utf8) {
  std::string scratch;
  return append_xml_escaped(scratch, utf8);
}

// Appends ` name="value"`; lead is ` name="`.
[[nodiscard]] bool append_attribute(std::string& out, std::string_view lead,
                                    std::string_view value) {
  out += lead;
  const bool carried = append_xml_escaped(out, value);
  out += '"';
  return carried;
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
  const std::string quoted = platform::quote_path(file);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

ReportSource::ReportSource(const DatFile& dat, const Verification& verification)
    : dat_(dat), verification_(verification) {
  // Names nearly always differ: sorted by their hash, the few that repeat are found
  // without a set node per game. Within a run of equal hashes a name is compared only
  // with the run's first of each name, so a name repeated throughout stays linear.
  const SeededStringHash hash;
  std::vector<std::pair<std::size_t, std::size_t>> keys;  // hash, position
  keys.reserve(dat.game.size());
  for (std::size_t i = 0; i < dat.game.size(); ++i) keys.emplace_back(hash(dat.game[i].name), i);
  std::sort(keys.begin(), keys.end());
  std::vector<bool> repeated(dat.game.size(), false);
  for (std::size_t run = 0; run < keys.size();) {
    std::size_t end = run + 1;
    while (end < keys.size() && keys[end].first == keys[run].first) ++end;
    for (std::size_t k = run + 1; k < end; ++k) {
      const std::string_view name = dat.game[keys[k].second].name;
      for (std::size_t j = run; j < k; ++j) {
        if (!repeated[keys[j].second] && dat.game[keys[j].second].name == name) {
          repeated[keys[k].second] = true;
          break;
        }
      }
    }
    run = end;
  }
  games_.reserve(dat.game.size());
  for (std::size_t i = 0; i < dat.game.size(); ++i) {
    if (!repeated[i]) games_.push_back({&dat.game[i], verification.find(dat.game[i].name)});
  }
}

ReportCounts count_games(const ReportSource& source) {
  ReportCounts counts;
  for (const GameEntry& entry : source.verification().games()) {
    if (entry.result.status() == GameStatus::Complete) ++counts.complete;
  }
  counts.incomplete = source.verification().games().size() - counts.complete;
  for (const ReportSource::Entry& entry : source.games()) {
    if (entry.result == nullptr) ++counts.missing;
  }
  return counts;
}

void append_json_head(std::string& out, int version, std::string_view program_version,
                      std::optional<std::string_view> dat_path, std::string_view input_path,
                      const std::vector<ReportOption>& options) {
  out += "{\n  \"format\": {\"name\": ";
  append_json_string(out, kJsonFormatName);
  out += ", \"version\": ";
  out += std::to_string(version);
  out += "},\n  \"program\": {\"name\": \"romaudit\", \"version\": ";
  append_json_string(out, program_version);
  out += '}';
  if (dat_path) {
    out += ",\n  \"dat\": ";
    append_json_text(out, *dat_path);
  }
  out += ",\n  \"input\": ";
  append_json_text(out, input_path);
  out += ",\n  \"options\": ";
  append_json_options(out, options);
}

void append_json_options(std::string& out, const std::vector<ReportOption>& options) {
  out += '{';
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) out += ", ";
    append_json_string(out, options[i].name);
    out += ": ";
    append_option_value(out, options[i].value);
  }
  out += '}';
}

std::size_t json_games_estimate(const DatFile& dat) {
  std::size_t estimate = 0;
  for (const Game& game : dat.game) {
    estimate += game.name.size() + 48;
    for (const Rom& rom : game.rom) estimate += rom.name.size() + 96;
  }
  return estimate;
}

std::string_view match_kind_name(RomStatus::By by) {
  switch (by) {
    case RomStatus::By::Md5:
      return "md5";
    case RomStatus::By::Crc:
      return "crc";
    case RomStatus::By::ChdHeader:
      return "chd-header";
    case RomStatus::By::Sha1:
      break;
  }
  return "sha1";
}

void append_json_games(std::string& out, const ReportSource& source, std::string_view indent,
                       const ReportDrain& drain, bool match_kinds) {
  out += source.games().empty() ? "[" : "[\n";
  for_each_catalogue_game(source, [&](const Game& game, std::optional<GameStatus> status,
                                      std::span<const RomEntry> roms) {
    // Before the game, never after: the last game's comma must still be here to erase.
    drain_full(out, drain);
    std::string_view status_name = "missing";
    if (status) status_name = *status == GameStatus::Complete ? "complete" : "incomplete";
    out.append(indent).append("{\"name\": ");
    append_json_string(out, game.name);  // DAT texts are UTF-8: the reader checks
    out.append(", \"status\": \"").append(status_name).append("\", \"roms\": [");
    for (std::size_t i = 0; i < roms.size(); ++i) {
      const RomEntry& rom = roms[i];
      out += i == 0 ? "{\"name\": " : ", {\"name\": ";
      append_json_string(out, rom.name);
      out += ", \"sha1\": \"";
      if (rom.status.rom != nullptr) append_lower_hex(out, rom.status.rom->sha1);
      out.append("\", \"status\": \"").append(rom_status_name(rom.status.kind)).append("\"");
      if (rom.status.file != nullptr) {
        out += ", \"path\": ";
        append_json_text(out, rom.status.file->path);
        if (match_kinds) {
          out.append(", \"by\": \"").append(match_kind_name(rom.status.by)).append("\"");
          if (rom.status.headerless) out += ", \"header\": true";
        }
      }
      out += '}';
    }
    out += "]},\n";
  });
  if (!source.games().empty()) {
    out.erase(out.size() - 2, 1);  // the last game's comma
    out.append(indent.substr(0, indent.size() - std::min<std::size_t>(2, indent.size())));
  }
  out += ']';
}

void render_json_report(const ReportSource& source, const JsonReportContext& context,
                        std::string& out, const ReportDrain& drain) {
  const Verification& verification = source.verification();
  // Reserved up front for what the games will likely take: the text is large for a
  // large catalogue, and growing it by doubling copies it over and over.
  std::size_t estimate = 1024;
  for (const FileEntry* file : verification.unmatched) estimate += file->path.size() + 8;
  estimate += drain ? kReportPiece : json_games_estimate(source.dat());
  out.clear();
  out.reserve(estimate);

  const ReportCounts counts = count_games(source);
  append_json_head(out, 1, context.program_version, context.dat_path, context.input_path,
                   context.options);
  out += ",\n  \"summary\": {\"complete\": " + std::to_string(counts.complete) +
         ", \"incomplete\": " + std::to_string(counts.incomplete) +
         ", \"missing\": " + std::to_string(counts.missing) +
         ", \"unmatched\": " + std::to_string(verification.unmatched.size()) + "},\n";
  out += "  \"games\": ";
  append_json_games(out, source, "    ", drain);
  out += ",\n  \"unmatched\": [";
  for (std::size_t i = 0; i < verification.unmatched.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    append_json_text(out, verification.unmatched[i]->path);
  }
  out += verification.unmatched.empty() ? "]\n}\n" : "\n  ]\n}\n";
}

std::vector<std::string> render_fixdat(const ReportSource& source, std::string_view dat_path,
                                       std::string& out, const ReportDrain& drain) {
  const DatFile& dat = source.dat();
  std::vector<std::string> warnings;
  out.clear();
  std::size_t estimate = 1024 + (drain ? kReportPiece : 0);
  for (const Game& game : drain ? std::span<const Game>() : std::span(dat.game)) {
    estimate +=
        game.name.size() + game.description.size() + game.cloneof.size() + game.romof.size() + 96;
    for (const Rom& rom : game.rom) estimate += rom.name.size() + rom.kept.size() + 96;
  }
  out.reserve(estimate);
  const std::string name = "fixdat: " + catalogue_name(dat, dat_path);
  out += kFixdatStart;
  out += "\t\t<name>";
  // The name is carried: catalogue_name makes sure of it.
  (void)append_xml_escaped(out, name);
  out += "</name>\n\t\t<description>";
  (void)append_xml_escaped(out, name);
  out += "</description>\n\t\t";
  out += kFixdatMark;
  out += "\n\t</header>\n";

  for_each_catalogue_game(source, [&](const Game& game, std::optional<GameStatus> status,
                                      std::span<const RomEntry> entries) {
    if (status == GameStatus::Complete) return;
    drain_full(out, drain);  // a game is taken back whole when nothing of it can be listed
    const std::size_t game_start = out.size();
    out += "\t<game";
    const bool game_carried = append_attribute(out, " name=\"", game.name);
    // A reference XML 1.0 cannot carry is left out: the game it names cannot be listed.
    for (const auto& [lead, text] :
         {std::pair{" cloneof=\"", game.cloneof}, std::pair{" romof=\"", game.romof}}) {
      const std::size_t start = out.size();
      if (!text.empty() && !append_attribute(out, lead, text)) out.resize(start);
    }
    // Every game of a catalogue has a description: the source's, else its name.
    out += ">\n\t\t<description>";
    const std::size_t description_start = out.size();
    if (game.description.empty() || !append_xml_escaped(out, game.description)) {
      out.resize(description_start);
      (void)append_xml_escaped(out, game.name);  // when not carried, the game is dropped
    }
    out += "</description>\n";
    bool any_rom = false;
    for (const RomEntry& entry : entries) {
      if (entry.status.kind != RomStatus::Kind::Missing || entry.status.rom == nullptr) continue;
      const Rom& rom = *entry.status.rom;
      const std::size_t rom_start = out.size();
      out += "\t\t<rom";
      bool carried = game_carried && append_attribute(out, " name=\"", rom.name);
      // The kept texts in the order the reader joined them.
      std::string_view kept = rom.kept;
      for (std::string_view lead : {" size=\"", " crc=\"", " md5=\""}) {
        const std::size_t cut = std::min(kept.find('\0'), kept.size());
        const std::string_view text = kept.substr(0, cut);
        kept.remove_prefix(std::min(cut + 1, kept.size()));
        if (carried && !text.empty()) carried = append_attribute(out, lead, text);
      }
      // Hexadecimal, as the index checked: nothing to escape.
      out.append(" sha1=\"").append(rom.sha1) += '"';
      if (!carried) {
        out.resize(rom_start);
        warnings.push_back("Warning: rom " + quote_message(rom.name) + " of game " +
                           quote_message(game.name) +
                           " left out of the fixdat: XML 1.0 cannot carry its text\n");
        continue;
      }
      any_rom = true;
      out += "/>\n";
    }
    if (any_rom) {
      out += "\t</game>\n";
    } else {
      out.resize(game_start);  // nothing missing that the fixdat can list
    }
  });
  out += "</datafile>\n";
  return warnings;
}

bool is_json_report(std::string_view head) {
  // The format object first, as render_json_report writes it, however laid out since.
  for (std::string_view token : {"{", "\"format\"", ":", "{", "\"name\"", ":"})
    if (!take_json_token(head, token)) return false;
  return take_json_token(head, "\"" + std::string(kJsonFormatName) + "\"");
}

// The header earlier versions wrote before the mark existed: the same name and
// description, each "fixdat: " and the catalogue's name, and nothing else. A rerun after
// an upgrade may replace such a file too.
bool is_unmarked_fixdat_header(std::string_view header) {
  constexpr std::string_view kName = "\t\t<name>fixdat: ";
  if (!header.starts_with(kName)) return false;
  header.remove_prefix(kName.size());
  const std::size_t end = header.find("</name>\n");
  if (end == std::string_view::npos) return false;
  const std::string_view name = header.substr(0, end);
  header.remove_prefix(end + std::string_view("</name>\n").size());
  return header == "\t\t<description>fixdat: " + std::string(name) + "</description>\n\t";
}

bool is_fixdat(std::string_view head) {
  if (!head.starts_with(kFixdatStart)) return false;
  const std::string_view header = head.substr(0, head.find("</header>"));
  if (header.size() == head.size()) return false;
  return header.find(kFixdatMark) != std::string_view::npos ||
         is_unmarked_fixdat_header(header.substr(kFixdatStart.size()));
}

}  // namespace romaudit
