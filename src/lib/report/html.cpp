/*
 * Builds the report as one HTML page in a string: styles and a JSON block of games in the head,
 * then the summary, a card for each catalogue, an empty games table and the unmatched files, with
 * the script at the end. render_html_report() drives the work, and append_games_data() has to run
 * before any figure is shown, because it counts the figures while it writes the games. Catalogues
 * are known by their index in the order given, also when their cards are sorted. Names and paths
 * go through append_escaped(), with one byte table for HTML text and another for strings in the
 * script data.
 */
#include "src/lib/report/html.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <type_traits>
#include <variant>
#include <vector>

#include "src/core/utf8.hpp"
#include "src/lib/report/html/assets.hpp"
#include "src/lib/report/json.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

namespace {

using namespace std::string_view_literals;

// Every page starts with these bytes: the mark by which a later run knows a file it may
// replace.
constexpr std::string_view kPageStart =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"generator\" content=\"romaudit HTML report\">\n";

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes copied as they are in runs; the others are looked at one by one.
enum class Byte : std::uint8_t { Plain, Special, High };
// is_special is asked about ASCII bytes only; those from 0x80 up are High whatever it would say,
// as they need decoding as UTF-8.
template <class IsSpecial>
constexpr std::array<Byte, 256> byte_table(IsSpecial is_special) {
  std::array<Byte, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) {
    table[c] = c >= 0x80                          ? Byte::High
               : is_special(static_cast<char>(c)) ? Byte::Special
                                                  : Byte::Plain;
  }
  return table;
}
// The test c >= 0 matters where char is signed: there the bytes from 0x80 up are negative and
// would pass as less than 0x20.
constexpr bool is_control(char c) {
  return (c >= 0 && c < 0x20) || c == 0x7F;
}
// Tab and line ends stay as they are. Both quotes are special, so the result can also stand inside
// a quoted attribute.
constexpr auto kHtmlByte = byte_table([](char c) {
  return (is_control(c) && c != '\t' && c != '\n' && c != '\r') || c == '&' || c == '<' ||
         c == '>' || c == '"' || c == '\'';
});
// A browser does not decode entities inside a script element, so these characters need JSON
// escapes instead. A raw "</script>" in a name would end the data block early.
constexpr auto kScriptByte = byte_table([](char c) {
  return is_control(c) || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
});

// Calls on_special(byte) for the special bytes of text and appends the rest, each
// invalid UTF-8 sequence as U+FFFD.
template <class OnSpecial>
void append_escaped(std::string& out, std::string_view text, const std::array<Byte, 256>& table,
                    OnSpecial on_special) {
  // For "a&b" the first round copies "a" and hands "&" to on_special, and the second copies "b"
  // and leaves at the end of the text.
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t run = at;
    while (at < text.size() && table[static_cast<unsigned char>(text[at])] == Byte::Plain) ++at;
    out.append(text.substr(run, at - run));
    // The run may have reached the end, where text[at] below would read past it.
    if (at == text.size()) break;
    const char c = text[at];
    if (table[static_cast<unsigned char>(c)] == Byte::Special) {
      on_special(c);
      ++at;
      continue;
    }
    const Utf8Char decoded = decode_utf8(text, at, Utf8Mode::Strict);
    if (decoded.valid) {
      out.append(text.substr(at, decoded.length));
    } else {
      out += kReplacement;
    }
    // Counts on a length of at least 1 for an invalid sequence too; with 0 the loop would stay at
    // the same byte forever.
    at += decoded.length;
  }
}

// A comma goes in where the digits still to come are a multiple of three: 12345 becomes "12,345".
std::string grouped(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// One decimal, never rounded up to 100 while something is missing.
std::string percent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return "0%";
  if (part == whole) return "100%";
  // Rounds down: 1999 of 2000 gives 999 tenths and so "99.9%". Only equal counts reach "100%", in
  // the test above.
  const std::uint64_t tenths = part * 1000 / whole;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

// A share of the bar's width in percent, as an SVG length.
std::string share(std::uint64_t part, std::uint64_t whole) {
  // 1 of 3 gives 33333 thousandths and so "33.333%". Formatting integers keeps the decimal point a
  // point in any C locale, which an SVG length needs. A whole of 0 gives "0.000%" instead of a
  // division by zero.
  const std::uint64_t thousandths = whole == 0 ? 0 : part * 100000 / whole;
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03llu%%",
                static_cast<unsigned long long>(thousandths / 1000),
                static_cast<unsigned long long>(thousandths % 1000));
  return text;
}

// Complete, incomplete and missing add up to games, since append_games_data() puts each game in
// exactly one of them. The roms figure leaves out those of kind NoDump.
struct Figures {
  std::uint64_t games = 0;
  std::uint64_t complete = 0;
  std::uint64_t incomplete = 0;
  std::uint64_t missing = 0;  // games of which nothing was found
  std::uint64_t roms = 0;
  std::uint64_t found = 0;
  std::uint64_t wrong_name = 0;

  void add(const Figures& other) {
    games += other.games;
    complete += other.complete;
    incomplete += other.incomplete;
    missing += other.missing;
    roms += other.roms;
    found += other.found;
    wrong_name += other.wrong_name;
  }
};

// The figures stay zero until append_games_data() has counted them. A view and its HtmlCatalogue
// share the same index.
struct CatalogueView {
  std::size_t index;  // in the order given: the games' data refers to it
  std::string name;   // valid UTF-8 once escaped
  Figures figures;
};

// Escapes only the bytes in the middle; open and close go out as they are and so have to be
// finished markup.
void append_element(std::string& out, std::string_view open, std::string_view bytes,
                    std::string_view close) {
  out += open;
  append_html_text(out, bytes);
  out += close;
}

// The catalogue's name: its header's, else its file's.
std::string catalogue_name(const HtmlCatalogue& catalogue) {
  // A name set on the catalogue itself goes before both the header's and the file's.
  if (!catalogue.name.empty()) return std::string(catalogue.name);
  const std::string_view header = catalogue.source->dat().header_name;
  return std::string(header.empty() ? platform::file_name(catalogue.dat_path) : header);
}

// Continues after the option's name, already written by the caller. A true flag adds nothing, as
// the name alone says it; a false one adds "false", and a number 8 adds " 8".
void append_option_value(std::string& out, const ReportOption& option) {
  std::visit(
      [&out](const auto& value) {
        using V = std::decay_t<decltype(value)>;
        // Bool is tested ahead of the last branch, which would otherwise accept it too and write 1
        // or 0.
        if constexpr (std::is_same_v<V, bool>) {
          if (!value) out += " false";
        } else if constexpr (std::is_same_v<V, std::string>) {
          out += ' ';
          append_html_text(out, value);
        } else {
          out += ' ' + std::to_string(value);
        }
      },
      option.value);
}

struct Written {
  std::string iso;    // for the time element's datetime
  std::string human;  // shown without the script
};

// Works in UTC. 93784 seconds are one day, 2 h, 3 min and 4 s, so the iso text is
// "1970-01-02T02:03:04Z" and the human one "1970-01-02 02:03 UTC".
Written written_texts(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds(seconds)};
  // floor() goes to the earlier day also for times before 1970, so the time of day is never
  // negative: -1 becomes 23:59:59 on 1969-12-31.
  const sys_days day = floor<days>(at);
  const year_month_day date(day);
  const hh_mm_ss<std::chrono::seconds> time(at - day);
  char iso[40];
  std::snprintf(iso, sizeof iso, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  const std::string text(iso);
  // Cuts the date and the hours and minutes out by position, which counts on a year of four
  // characters.
  return {text, text.substr(0, 10) + " " + text.substr(11, 5) + " UTC"};
}

// The bar of one catalogue's games: complete, incomplete and missing side by side, the
// counts written on the parts wide enough to hold them (the legend below has them all).
void append_bar(std::string& out, const Figures& f, std::size_t id) {
  // The title puts the bar into words for a screen reader. Its id carries the catalogue's index,
  // because aria-labelledby needs an id that is unique on the page.
  const std::string title = grouped(f.complete) + " complete, " + grouped(f.incomplete) +
                            " incomplete and " + grouped(f.missing) + " missing of " +
                            grouped(f.games) + " games";
  out += "<svg class=\"bar\" role=\"img\" aria-labelledby=\"bar-" + std::to_string(id) +
         "\" xmlns=\"http://www.w3.org/2000/svg\"><title id=\"bar-" + std::to_string(id) + "\">" +
         title + "</title>";
  // Without games the loops below would draw nothing, so the whole bar is filled as missing.
  if (f.games == 0) {
    out += "<rect class=\"missing\" width=\"100%\" height=\"100%\"/></svg>\n";
    return;
  }
  std::uint64_t start = 0;
  const std::pair<std::uint64_t, std::string_view> parts[] = {
      {f.complete, "complete"}, {f.incomplete, "incomplete"}, {f.missing, "missing"}};
  for (const auto& [count, name] : parts) {
    if (count == 0) continue;
    out += "<rect class=\"" + std::string(name) + "\" x=\"" + share(start, f.games) +
           "\" width=\"" + share(count, f.games) + "\" height=\"100%\"/>";
    start += count;
  }
  // The counts get a second pass, after all the rectangles: SVG paints in document order, so a
  // rectangle written later could cover part of an earlier number.
  start = 0;
  for (const auto& [count, name] : parts) {
    if (count == 0) continue;
    // About the width of a few digits at 360 px.
    if (count * 100 >= f.games * 9) {
      // The middle of the part is start + count / 2; doubling both sides avoids the half. A part
      // of 30 that starts at 60 of 100 games is centred at 150 / 200, "75.000%". A part of 9 in
      // 100 still gets its number, one of 8 does not.
      out += "<text class=\"" + std::string(name) + "\" x=\"" +
             share(start * 2 + count, f.games * 2) +
             "\" y=\"50%\" dominant-baseline=\"central\" text-anchor=\"middle\">" + grouped(count) +
             "</text>";
    }
    start += count;
  }
  out += "</svg>\n";
}

// The view and the source have to belong to the same catalogue. data-catalogue holds the index
// that also opens each of its games' entries in the script data, so a card and its games can be
// matched although the cards are sorted.
void append_catalogue(std::string& out, const CatalogueView& view, const HtmlCatalogue& source) {
  const Figures& f = view.figures;
  out += "<li class=\"card\" data-catalogue=\"" + std::to_string(view.index) + "\">\n";
  out += "<div class=\"catalogue-head\"><h3>";
  append_html_text(out, view.name);
  out += "</h3><span class=\"percent\"><span data-figure=\"percent\">" + percent(f.found, f.roms) +
         "</span> of roms found</span></div>\n";
  append_bar(out, f, view.index);
  out += "<ul class=\"legend\">";
  out += "<li class=\"is-complete\"><span data-figure=\"complete\">" + grouped(f.complete) +
         "</span> complete</li>";
  out += "<li class=\"is-incomplete\"><span data-figure=\"incomplete\">" + grouped(f.incomplete) +
         "</span> incomplete</li>";
  out += "<li class=\"is-missing\"><span data-figure=\"missing\">" + grouped(f.missing) +
         "</span> missing</li>";
  out += "<li><span data-figure=\"found\">" + grouped(f.found) +
         "</span> of <span data-figure=\"roms\">" + grouped(f.roms) + "</span> roms found";
  if (f.wrong_name > 0) out += ", " + grouped(f.wrong_name) + " under a wrong name";
  out += "</li></ul>\n";
  append_element(out, "<p class=\"note dat\">DAT: <span class=\"path\">", source.dat_path,
                 "</span></p>\n");
  out += "</li>\n";
}

// Only the count is formatted here; figure, css and label are written without escaping, so callers
// pass fixed texts. An empty css gives an empty class.
void append_total(std::string& out, std::string_view figure, std::string_view css,
                  std::uint64_t count, std::string_view label) {
  out += "<li class=\"";
  out += css;
  out += "\"><span class=\"figure\" data-figure=\"";
  out += figure;
  out += "\">" + grouped(count) + "</span> <span class=\"label\">";
  out += label;
  out += "</span></li>\n";
}

// A JSON string's characters, for a script element (see append_script_string).
void append_script_chars(std::string& out, std::string_view bytes) {
  append_escaped(out, bytes, kScriptByte,
                 [&out](char c) { append_json_escape(out, static_cast<unsigned char>(c)); });
}

// The games as the script reads them: [catalogue, name, status, roms], each rom
// [name, sha1 (base64), status] and, when found, its path; statuses as indexes (complete,
// incomplete, missing; verified, wrong name, missing, no dump). A rom name that starts with its
// game's name is written as NUL (which no catalogue can hold) and the rest: most do,
// and that keeps a third of a large page.
// Counts each catalogue's figures on the way.
void append_games_data(std::string& out, std::span<const HtmlCatalogue> catalogues,
                       std::span<CatalogueView> views) {
  // Expects one view for each catalogue, in the same order, with its figures still at zero, since
  // the walk below only adds to them.
  out += "{\"catalogues\":["sv;
  for (std::size_t i = 0; i < catalogues.size(); ++i) {
    if (i > 0) out += ',';
    append_script_string(out, views[i].name);
  }
  out += "],\"games\":["sv;
  bool first = true;
  for (std::size_t c = 0; c < catalogues.size(); ++c) {
    // Each game of a catalogue starts with the same text, such as "[2," for the third one, so it
    // is built once.
    std::string lead = "[";
    lead += std::to_string(c);
    lead += ',';
    Figures& f = views[c].figures;
    for_each_catalogue_game(*catalogues[c].source, [&](const Game& game,
                                                       std::optional<GameStatus> status,
                                                       std::span<const RomEntry> roms) {
      ++f.games;
      // No status means that nothing of the game was found, which is why it counts as missing and
      // not as incomplete.
      if (!status) {
        ++f.missing;
      } else if (*status == GameStatus::Complete) {
        ++f.complete;
      } else {
        ++f.incomplete;
      }
      if (!first) out += ",\n"sv;
      first = false;
      out += lead;
      append_script_string(out, game.name);
      out += !status ? ",2,["sv : *status == GameStatus::Complete ? ",0,["sv : ",1,["sv;
      for (std::size_t i = 0; i < roms.size(); ++i) {
        const RomStatus& rom = roms[i].status;
        out += i == 0 ? "[\""sv : ",[\""sv;
        std::string_view name = roms[i].name;
        // The rom "Foo (Track 1).bin" of the game "Foo" becomes the escaped NUL and " (Track
        // 1).bin"; a reader of the data puts the game's name back. A rom named exactly "Foo" is
        // written in full, as the name has to be longer than the game's.
        if (name.size() > game.name.size() && name.starts_with(game.name)) {
          out += "\\u0000"sv;
          name.remove_prefix(game.name.size());
        }
        append_script_chars(out, name);
        out += "\",\""sv;
        // A rom without a SHA-1 that can be decoded keeps an empty string here, so the status is
        // still the third element.
        if (rom.rom != nullptr) {
          // As base64: 28 characters instead of 40, the script shows it in hex.
          if (const auto digest = decode_sha1_text(rom.rom->sha1)) {
            append_base64(out, std::string_view(reinterpret_cast<const char*>(digest->bytes.data()),
                                                digest->bytes.size()));
          }
        }
        // Closes the digest's string and adds the status index. NoDump takes the last branch.
        out += rom.kind == RomStatus::Kind::Verified    ? "\",0"sv
               : rom.kind == RomStatus::Kind::WrongName ? "\",1"sv
               : rom.kind == RomStatus::Kind::Missing   ? "\",2"sv
                                                        : "\",3"sv;
        // A nodump rom is not expected: in no figure.
        if (rom.kind != RomStatus::Kind::NoDump) ++f.roms;
        // The path is a fourth element that exists only for a found rom, so the length of the
        // entry tells whether there is one.
        if (rom.file != nullptr) {
          ++f.found;
          out += ',';
          append_script_string(out, rom.file->path);
        }
        if (rom.kind == RomStatus::Kind::WrongName) ++f.wrong_name;
        out += ']';
      }
      out += "]]"sv;
    });
  }
  out += "]}"sv;
}

// The block with the controls and the table starts hidden, and its table body, catalogue list and
// counts are empty. Without a script, the reader sees the heading and the noscript note and not a
// dead table.
constexpr std::string_view kGamesSection = R"(<section aria-labelledby="games-title">
<h2 id="games-title">Games</h2>
<noscript><p class="note">The table of games needs the page's script. The JSON report (<code>-json</code>) lists the same games.</p></noscript>
<div id="games" class="card" hidden>
<div class="controls">
<div class="field"><label for="search">Search games and roms</label><input id="search" type="search" autocomplete="off" spellcheck="false" placeholder="Name of a game or rom"></div>
<div class="field"><label for="catalogue">Catalogue</label><select id="catalogue"></select></div>
<div class="filters" role="group" aria-label="Show games">
<button type="button" data-filter="all" aria-pressed="true">All <span class="count"></span></button>
<button type="button" data-filter="complete" aria-pressed="false">Complete <span class="count"></span></button>
<button type="button" data-filter="incomplete" aria-pressed="false">Incomplete <span class="count"></span></button>
<button type="button" data-filter="missing" aria-pressed="false">Missing <span class="count"></span></button>
<button type="button" data-filter="wrong" aria-pressed="false">Wrong names <span class="count"></span></button>
</div>
</div>
<p id="shown" class="shown" aria-live="polite"></p>
<table class="games-table">
<caption class="visually-hidden">Games; a game's button shows its roms</caption>
<thead><tr><th scope="col">Game</th><th scope="col" class="col-cat">Catalogue</th><th scope="col">Status</th><th scope="col" class="num col-roms">Roms found</th></tr></thead>
<tbody></tbody>
</table>
<nav class="pager" aria-label="Pages of games"><button type="button" id="prev">Previous</button><span id="page"></span><button type="button" id="next">Next</button></nav>
</div>
</section>
)";

}  // namespace

void append_html_text(std::string& out, std::string_view bytes) {
  append_escaped(out, bytes, kHtmlByte, [&out](char c) {
    // Bytes without an entity of their own come in two kinds: the apostrophe gets a numeric
    // reference, and the control characters that kHtmlByte marks become U+FFFD.
    const std::string_view entity = markup_entity(c);
    out += !entity.empty() ? entity : c == '\'' ? "&#39;"sv : kReplacement;
  });
}

// Writes the whole JSON string with its quotes. append_games_data() calls append_script_chars()
// directly for rom names, as it has to put the NUL prefix inside the quotes.
void append_script_string(std::string& out, std::string_view bytes) {
  out += '"';
  append_script_chars(out, bytes);
  out += '"';
}

// Replaces what out held. The catalogues' sources and the unmatched files are followed without a
// test for null, so each has to point to a live object during the call.
void render_html_report(std::span<const HtmlCatalogue> catalogues,
                        std::span<const FileEntry* const> unmatched,
                        const JsonReportContext& context, std::int64_t written_at,
                        std::string& out) {
  std::vector<CatalogueView> views;
  views.reserve(catalogues.size());
  // Reserved up front for what the page will likely take, as the JSON report does.
  std::size_t estimate = 16384;
  // The estimate affects only speed and memory, as the string grows when it is too low. A rom with
  // a name of 40 characters adds 40 / 4 + 56 = 66.
  for (std::size_t c = 0; c < catalogues.size(); ++c) {
    views.push_back({c, catalogue_name(catalogues[c]), {}});
    const Verification& verification = catalogues[c].source->verification();
    for (const Game& game : catalogues[c].source->dat().game) {
      estimate += game.name.size() + 16;
      for (const Rom& rom : game.rom) estimate += rom.name.size() / 4 + 56;
    }
    for (const GameEntry& entry : verification.games()) {
      for (const RomEntry& rom : entry.result.roms())
        if (rom.status.file != nullptr) estimate += rom.status.file->path.size() + 4;
    }
  }
  for (const FileEntry* file : unmatched) estimate += file->path.size() + 32;
  out.clear();
  out.reserve(estimate);

  // A single catalogue gives the page its own name; three give "3 catalogues".
  const std::string heading =
      views.size() == 1 ? views[0].name : grouped(views.size()) + " catalogues";
  const std::string title = heading + ": romaudit report";
  out += kPageStart;
  out +=
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; img-src data:; script-src 'sha256-";
  // The policy lets a browser run only an inline script whose SHA-256 is this one, so the constant
  // has to change with each edit of kScript. The JSON block needs no hash, because its type makes
  // it data that is not executed.
  out += html_assets::kScriptSha256;
  out += "'\">\n";
  append_element(out, "<title>", title, "</title>\n");
  out += "<style>\n";
  out += html_assets::kStyle;
  out += "</style>\n";
  // The games first, in the head: the walk that writes them counts the figures the
  // body shows.
  out += "<script type=\"application/json\" id=\"report-data\">";
  append_games_data(out, catalogues, views);
  out += "</script>\n</head>\n<body>\n<header>\n";
  Figures total;
  for (const CatalogueView& view : views) total.add(view.figures);

  // Least complete first; the data keeps the order given.
  std::vector<std::size_t> order(views.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes and not the views, so views[i] still belongs to catalogues[i]. The stable sort
  // keeps equal shares in the order given: shares of 0.9, 0.5 and 0.9 give the order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // An empty catalogue counts as complete.
    const auto share_found = [](const Figures& f) {
      // Without this case 0 / 0 would be NaN, which the comparison could not put in a consistent
      // order.
      return f.roms == 0 ? 1.0 : static_cast<double>(f.found) / static_cast<double>(f.roms);
    };
    return share_found(views[a].figures) < share_found(views[b].figures);
  });

  const Written written = written_texts(written_at);
  append_element(out, "<h1>", heading, "</h1>\n");
  out += "<p>Collection report, written <time id=\"written\" datetime=\"" + written.iso + "\">" +
         written.human + "</time> by romaudit ";
  append_html_text(out, context.program_version);
  out += "</p>\n</header>\n<main>\n<div class=\"overview\">\n";

  // The figures of the whole run.
  out +=
      "<section class=\"card\" aria-labelledby=\"summary-title\">\n"
      "<h2 id=\"summary-title\">Summary</h2>\n<ul class=\"totals\" id=\"totals\">\n";
  // Taken from the summed counts, not as an average of the catalogues: 1 of 1 rom and 0 of 9 make
  // 1 of 10, "10.0%".
  out += "<li><span class=\"figure\" data-figure=\"percent\">" + percent(total.found, total.roms) +
         "</span> <span class=\"label\">of roms found</span></li>\n";
  append_total(out, "complete", "is-complete", total.complete, "complete games");
  append_total(out, "incomplete", "is-incomplete", total.incomplete, "incomplete games");
  append_total(out, "missing", "is-missing", total.missing, "games with nothing found");
  append_total(out, "unmatched", "", unmatched.size(), "unmatched files");
  out += "</ul>\n<p class=\"note\"><span data-figure=\"found\">" + grouped(total.found) +
         "</span> of <span data-figure=\"roms\">" + grouped(total.roms) + "</span> roms found";
  if (total.wrong_name > 0)
    out += ", <span data-figure=\"wrong\">" + grouped(total.wrong_name) +
           "</span> of them under a wrong name";
  out += ".</p>\n</section>\n";

  // The run's facts.
  out +=
      "<section class=\"card\" aria-labelledby=\"run-title\">\n"
      "<h2 id=\"run-title\">Run</h2>\n<dl class=\"facts\">\n";
  out += "<dt>Program</dt><dd>romaudit ";
  append_html_text(out, context.program_version);
  out += "</dd>\n<dt>Written</dt><dd>" + written.human + "</dd>\n";
  out += catalogues.size() == 1 ? "<dt>Catalogue</dt>" : "<dt>Catalogues</dt>";
  for (const HtmlCatalogue& catalogue : catalogues)
    append_element(out, "<dd class=\"path\">", catalogue.dat_path, "</dd>");
  append_element(out, "\n<dt>Input folder</dt><dd class=\"path\">", context.input_path, "</dd>\n");
  out += "<dt>Options</dt><dd>";
  if (context.options.empty()) out += "none";
  for (std::size_t i = 0; i < context.options.size(); ++i) {
    if (i > 0) out += ", ";
    // The dash is added here, so option names come without it. An option named jobs with the
    // number 8 reads "-jobs 8".
    out += "<code>-";
    append_html_text(out, context.options[i].name);
    append_option_value(out, context.options[i]);
    out += "</code>";
  }
  out += "</dd>\n</dl>\n</section>\n</div>\n";

  // Each catalogue's figures.
  out += "<section aria-labelledby=\"catalogues-title\">\n<h2 id=\"catalogues-title\">";
  out += catalogues.size() == 1 ? "Catalogue" : "Catalogues";
  out += "</h2>\n";
  if (catalogues.size() > 1) out += "<p class=\"note\">Least complete first.</p>\n";
  out += "<ol class=\"catalogues\">\n";
  // The sorted order is for display only; each card keeps its catalogue's original index.
  for (std::size_t i : order) append_catalogue(out, views[i], catalogues[i]);
  out += "</ol>\n</section>\n";

  out += kGamesSection;

  // The files that matched nothing, listed as plain text.
  out +=
      "<section class=\"card unmatched\" aria-labelledby=\"unmatched-title\">\n"
      "<h2 id=\"unmatched-title\">Unmatched files</h2>\n";
  if (unmatched.empty()) {
    out += "<p class=\"empty\">Every file matched a rom.</p>\n";
  } else {
    // The list starts folded, with its count in the summary, so thousands of paths do not push the
    // footer out of reach.
    out += "<details>\n<summary><span data-figure=\"unmatched\">" + grouped(unmatched.size()) +
           "</span> " + (unmatched.size() == 1 ? "file" : "files") +
           " matched no rom</summary>\n<ol>\n";
    for (const FileEntry* file : unmatched)
      append_element(out, "<li class=\"path\">", file->path, "</li>\n");
    out += "</ol>\n</details>\n";
  }
  out += "</section>\n</main>\n<footer><p>Made by romaudit ";
  append_html_text(out, context.program_version);
  out += ". This page is self-contained: it loads nothing from anywhere.</p></footer>\n";

  // The script comes last so that the elements above it exist when it runs. Nothing may be put
  // between the tags and kScript, not even a line end: the hash in the policy covers all the text
  // of the element.
  out += "<script>";
  out += html_assets::kScript;
  out += "</script>\n</body>\n</html>\n";
}

// head needs to hold at least the whole of kPageStart; a shorter or empty one gives false. Any
// change to kPageStart means that pages written before it are no longer recognised.
bool is_html_report(std::string_view head) {
  return head.starts_with(kPageStart);
}

}  // namespace romaudit
