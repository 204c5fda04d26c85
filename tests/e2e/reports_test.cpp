// Runs with -json, -fixdat and -html end to end: the JSON report read back, and the
// page's figures, agree with the text report, the fixdat read back by the program over the same
// files finds nothing and over the missing files completes every game, and a report that cannot be
// written ends the run with its error after the text report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/core/io_error.hpp"
#include "src/core/text.hpp"
#include "src/core/utf8.hpp"
#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

namespace fs = std::filesystem;
using test::run_program;
using test::sha1_hex;
using test::TempDir;
using test::write_file;

// ---- a small, strict JSON reader ---------------------------------------------------

struct Json {
  // The kind says which of the fields below holds the value: boolean, number, string, items or
  // members. The others keep their defaults.
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  // Null is the starting kind, so the reader has nothing to set for the word null, and a default
  // Json stands for "nothing there" in operator[] and read_json.
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t number = 0;
  std::string string;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;  // in document order

  // Searches in document order and gives the first member of that name. A missing key records a
  // test failure without ending the test, and the null value returned has no members itself, so a
  // chain such as json["a"]["b"].string goes on to an empty string with a failure for each key not
  // found.
  const Json& operator[](std::string_view key) const {
    for (const auto& [name, value] : members)
      if (name == key) return value;
    ADD_FAILURE() << "no member " << key;
    // Static, because the caller gets a reference that has to outlive this call.
    static const Json none;
    return none;
  }
  // Asks for a key without recording a failure, for members that may rightly be absent, such as
  // the path of a missing rom.
  bool has(std::string_view key) const {
    return std::any_of(members.begin(), members.end(),
                       [&](const auto& member) { return member.first == key; });
  }
};

// A recursive descent reader: parse_value calls itself for nested values, and at_ is the one
// position they share. A false result ends the whole reading, so at_ is not put back after a
// failure and a reader serves for one read() only.
class JsonReader {
 public:
  // Keeps a view of the text, not a copy: the text must live until read() has returned.
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The one value the whole text holds, or nullopt when it is not valid JSON.
  std::optional<Json> read() {
    // Checked once for the whole text, so that parse_string can copy bytes from 0x80 up as they
    // stand.
    if (!is_valid_utf8(text_)) return std::nullopt;
    Json value;
    if (!parse_value(value)) return std::nullopt;
    // Space may follow the value but nothing else: "{} " is read, "{} x" is refused.
    skip_space();
    if (at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    while (at_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos)
      ++at_;
  }
  // Skips space, then moves past c only if it is next. After a false result the next character is
  // still there for another try, which is how the loops below test for a comma first and for the
  // closing bracket after it.
  bool take(char c) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == c) return ++at_, true;
    return false;
  }
  // Skips no space and compares a prefix only. Of "trueish" it takes "true" and leaves "ish",
  // which then fails as neither a comma, a bracket nor the end of the text. As at_ never passes
  // the end, substr cannot throw; a word cut short by the end compares unequal.
  bool take_word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  // Expects a fresh Json in out: null and false are read by leaving the default kind or boolean as
  // it is, so an earlier value would show through.
  bool parse_value(Json& out) {
    skip_space();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') {
      ++at_;
      out.kind = Json::Kind::Object;
      // The empty object is settled before the loop, because the loop demands a key on every
      // round. That also refuses a trailing comma: in {"a":1,} the round after the comma meets '}'
      // where a quote must stand.
      if (take('}')) return true;
      do {
        // parse_string wants the quote at the current position and skips no space itself.
        skip_space();
        std::string key;
        if (!parse_string(key) || !take(':')) return false;
        Json value;
        if (!parse_value(value)) return false;
        // A repeated key is kept as a second member. operator[] would show only the first, but a
        // check of members.size() counts both.
        out.members.emplace_back(std::move(key), std::move(value));
      } while (take(','));
      return take('}');
    }
    if (c == '[') {
      ++at_;
      out.kind = Json::Kind::Array;
      // As with objects, [] is settled first, and in [1,] the value expected after the comma is
      // missing, so the text is refused.
      if (take(']')) return true;
      do {
        Json value;
        if (!parse_value(value)) return false;
        out.items.push_back(std::move(value));
      } while (take(','));
      return take(']');
    }
    if (c == '"') {
      out.kind = Json::Kind::String;
      return parse_string(out.string);
    }
    if (take_word("true")) return out.kind = Json::Kind::Bool, out.boolean = true, true;
    if (take_word("false")) return out.kind = Json::Kind::Bool, true;
    if (take_word("null")) return true;
    // The report writes counts only: non-negative integers without a leading zero.
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    // "0" passes; "007" fails for its leading zero and "-1" for having no digit at the start. Of
    // "1.5" only the 1 is taken here, and the point then fails in the caller. Any character that
    // begins no other value also ends up here and is refused.
    if (at_ == start || (text_[start] == '0' && at_ - start > 1)) return false;
    out.kind = Json::Kind::Number;
    out.number = std::stoll(std::string(text_.substr(start, at_ - start)));
    return true;
  }
  bool parse_hex4(char32_t& out) {
    // One check for all four digits, so the loop can read without looking at the end again.
    if (at_ + 4 > text_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      const int v = h >= '0' && h <= '9'   ? h - '0'
                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                           : -1;
      if (v < 0) return false;
      // Each digit moves the earlier ones up four bits: "00e9" gives 0, 0, 0xe and then 0xe9.
      out = out << 4 | static_cast<char32_t>(v);
    }
    return true;
  }
  // Starts at the opening quote and ends just past the closing one. Text is appended to out, so
  // callers pass an empty string.
  bool parse_string(std::string& out) {
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      // Control characters must be escaped in JSON. Without the cast a signed char from 0x80 up
      // would be negative and count as below 0x20, which would refuse every name that is not
      // ASCII.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last character of the text has nothing to escape.
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t unit;
          if (!parse_hex4(unit)) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            char32_t low;
            if (!take_word("\\u") || !parse_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // A low surrogate with no high one before it is no character and could not be written
            // as valid UTF-8.
            return false;
          }
          append_utf8(out, unit);
          break;
        }
        default:
          return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  std::string_view text_;
  // Only moves forward and never passes text_.size(), which the substr calls rely on.
  std::size_t at_ = 0;
};

// Text that is not JSON is recorded as a failure and read as null, so the calling test goes on and
// its lookups fail too. ASSERT_TRUE is no choice here, since it can only be used in functions
// returning void.
Json read_json(const std::string& text) {
  auto value = JsonReader(text).read();
  EXPECT_TRUE(value.has_value()) << "not JSON:\n" << text;
  return value.value_or(Json{});
}

// Gathers six bits per character and puts out a byte as soon as eight are waiting. "//4=" gives 63
// and 63, twelve bits, of which the upper eight are 0xff and four stay; 56 makes that ten, giving
// 0xfe with two left over. The '=' ends the loop and the two spare bits are dropped.
std::string base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Bytes already put out are not cleared but shift upwards and are masked off below. At most
  // twelve of the low bits are still unread, so the width of unsigned is enough.
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<unsigned>(kAlphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// A name or path as the report writes it: a string, or {"bytes": base64}.
std::string text_of(const Json& value) {
  // Tests compare names and paths through this function, so that they need not know which of the
  // two forms was written. An object must hold the single member "bytes"; anything more is
  // recorded as a failure.
  if (value.kind == Json::Kind::String) return value.string;
  EXPECT_EQ(value.kind, Json::Kind::Object);
  EXPECT_EQ(value.members.size(), 1u);
  return base64_decode(value["bytes"].string);
}

// ---- the text report, parsed --------------------------------------------------------

struct TextGame {
  std::string status;                                     // "Complete" / "Incomplete"
  std::vector<std::pair<std::string, std::string>> roms;  // name, status text
};
// What the printed report says, in printed order, for comparison with the JSON report and the
// page.
struct TextReport {
  std::vector<std::pair<std::string, TextGame>> games;
  std::vector<std::string> unmatched;  // quoted, as printed
  // -1 is a count the summary pattern cannot yield, so a report without its "Found" line cannot
  // pass for one with zero counts.
  std::int64_t complete = -1, incomplete = -1, unmatched_count = -1;
};

// Names hold no line ends here; a status follows the last ": " of its line.
TextReport parse_text_report(const std::string& out) {
  TextReport report;
  std::istringstream lines(out);
  std::string line;
  // Set between the heading of the unmatched files and the summary. Lines there are paths and are
  // kept quoted, as nothing in the line itself marks them as paths.
  bool in_unmatched = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("Game ")) {
      const auto colon = line.rfind(": ");
      // In "Game A: Complete" the colon is at 6: the name is the one character from 5, just after
      // "Game ", and the status starts at 8, behind the colon and the space.
      report.games.push_back({line.substr(5, colon - 5), {line.substr(colon + 2), {}}});
    } else if (line.starts_with("--Rom ")) {
      const auto colon = line.rfind(": ");
      // Belongs to the game read last, so a rom line must come after its game's line: back() on an
      // empty list is undefined. The 6 is the length of "--Rom ".
      report.games.back().second.roms.emplace_back(line.substr(6, colon - 6),
                                                   line.substr(colon + 2));
    } else if (line.starts_with("--- Could not match ")) {
      in_unmatched = true;
    } else if (line == "--- Summary ---") {
      // Tested before in_unmatched, otherwise the summary heading would be stored as a path and
      // the section would never end.
      in_unmatched = false;
    } else if (in_unmatched) {
      report.unmatched.push_back(line);
    } else if (line.starts_with("Found ")) {
      std::smatch m;
      // The whole line must fit the pattern, so a change of wording shows up as a failure. The
      // matches point into line and are read before the next getline overwrites it.
      EXPECT_TRUE(std::regex_match(
          line, m,
          std::regex("Found ([0-9]+) complete games, ([0-9]+) incomplete games, and ([0-9]+) "
                     "unmatched files\\.")));
      report.complete = std::stoll(m[1]);
      report.incomplete = std::stoll(m[2]);
      report.unmatched_count = std::stoll(m[3]);
    }
  }
  return report;
}

// Gives the JSON word for a status text of the text report. Any text other than the two verified
// ones becomes "missing", so an unexpected wording on a found rom shows as a mismatch with the
// JSON.
std::string json_rom_status(const std::string& text_status) {
  if (text_status == "Verified.") return "verified";
  if (text_status == "Verified, with wrong file name.") return "wrong_name";
  return "missing";
}

// Text reports of two runs are compared only up to this line, since the time behind it differs
// from run to run.
constexpr std::string_view kFinished = "Finished verifying files in ";

// ---- the tests ----------------------------------------------------------------------

// The page of the same run shows the same counts as plain HTML.
TEST(ReportsRun, JsonAndThePageAgreeWithTheTextReportOnEveryGameAndCount) {
  // The files are laid out to give every status: q.bin is right, other.bin holds the content of
  // t1.bin, nothing holds t2.bin, and the last two games have no file at all. That makes two
  // complete games, one incomplete, two missing, and unknown.bin unmatched.
  TempDir root;
  const std::string in = root / "in";
  fs::create_directories(test::fs_path(in));
  const std::string q = "quote content, long enough";
  const std::string t1 = "tab game content one";
  const std::string u = "unicode content here";
  write_file(in + "/q.bin", q);
  write_file(in + "/other.bin", t1);
  write_file(in + "/\xc3\xbc.bin", u);
  write_file(in + "/unknown.bin", "in no catalogue at all");
  // The unmatched paths expected besides unknown.bin; stays empty where names cannot be arbitrary
  // bytes.
  std::vector<std::string> odd_paths;
  if (!platform::paths_are_wtf8()) {
    // A POSIX name that is no UTF-8: written as its bytes.
    write_file(in + "/\xff\xfe.bin", "bytes, not a text");
    odd_paths.push_back(platform::join_path("in", "\xff\xfe.bin"));
  }
  // XML 1.1 lets a character reference name a control character.
  write_file(root / "dat.xml",
             "<?xml version=\"1.1\"?>\n<datafile>\n"
             "<game name='Quote \"Q\" \\ back'><rom name=\"q.bin\" sha1=\"" +
                 sha1_hex(q, true) +
                 "\"/></game>\n"
                 "<game name=\"Tab&#9;Game\"><rom name=\"t1.bin\" sha1=\"" +
                 sha1_hex(t1) + "\"/><rom name=\"t2.bin\" sha1=\"" + sha1_hex("t2") +
                 "\"/></game>\n"
                 "<game name=\"\xc3\x9cn\xc3\xaf \xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0\">"
                 "<rom name=\"\xc3\xbc.bin\" sha1=\"" +
                 sha1_hex(u) +
                 "\"/></game>\n"
                 "<game name=\"Ctl&#1;Game\"><rom name=\"c&#1;.bin\" sha1=\"" +
                 sha1_hex("c") +
                 "\"/></game>\n"
                 "<game name=\"Absent\"><rom name=\"x.bin\" sha1=\"" +
                 sha1_hex("x") + "\"/><rom name=\"y.bin\" sha1=\"" + sha1_hex("y") +
                 "\"/></game>\n"
                 "</datafile>\n");

  // Paths are relative to the working folder given last, so the report can be checked for
  // "dat.xml" and "in" without the temporary folder's name.
  const auto run =
      run_program({"-dat", "dat.xml", "-input", "in", "-json", "report.json", "-html", "page.html"},
                  root.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto plain = run_program({"-dat", "dat.xml", "-input", "in"}, root.path());
  // The text report is the same with the option as without it.
  EXPECT_EQ(run.out.substr(0, run.out.find(kFinished)),
            plain.out.substr(0, plain.out.find(kFinished)));

  const TextReport text = parse_text_report(run.out);
  const Json json = read_json(test::read_file(root / "report.json"));

  EXPECT_EQ(json["format"]["name"].string, "romaudit-report");
  EXPECT_EQ(json["format"]["version"].number, 1);
  EXPECT_EQ(json["program"]["name"].string, "romaudit");
  EXPECT_EQ(json["program"]["version"].string, ROMAUDIT_VERSION);
  EXPECT_EQ(json["dat"].string, "dat.xml");
  EXPECT_EQ(json["input"].string, "in");
  // Asserts the exact number, so an option that was not given must not turn up in the report.
  ASSERT_EQ(json["options"].members.size(), 2u);
  EXPECT_EQ(json["options"]["json"].string, "report.json");
  EXPECT_EQ(json["options"]["html"].string, "page.html");

  // Counts: the text report's, plus the games of which nothing was found.
  const Json& summary = json["summary"];
  EXPECT_EQ(summary["complete"].number, text.complete);
  EXPECT_EQ(summary["incomplete"].number, text.incomplete);
  EXPECT_EQ(summary["unmatched"].number, text.unmatched_count);
  // "Ctl\x01Game" and "Absent". The text report has no line for them, so this count has no partner
  // there and is written out.
  EXPECT_EQ(summary["missing"].number, 2);
  EXPECT_EQ(text.complete, 2);
  EXPECT_EQ(text.incomplete, 1);
  const std::string page = test::read_file(root / "page.html");
  // Finds a figure by its data-figure attribute, whatever element carries it, and gives -1 when
  // there is none. stoll stops at the first character that is no digit, so this suits the small
  // counts of this test, not figures with separators.
  const auto figure = [&page](std::string_view name) {
    std::smatch m;
    const std::regex pattern("data-figure=\"" + std::string(name) + "\">([0-9,.%]+)<");
    return std::regex_search(page, m, pattern) ? std::stoll(m[1].str()) : -1;
  };
  EXPECT_EQ(figure("complete"), text.complete);
  EXPECT_EQ(figure("incomplete"), text.incomplete);
  EXPECT_EQ(figure("unmatched"), text.unmatched_count);
  EXPECT_EQ(figure("missing"), summary["missing"].number);

  // Every game of the DAT in catalogue order; those the text report shows agree with it
  // rom by rom, the others are missing whole.
  const std::vector<std::string> dat_order = {
      "Quote \"Q\" \\ back", "Tab\tGame", "\xc3\x9cn\xc3\xaf \xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0",
      "Ctl\x01Game", "Absent"};
  const Json& games = json["games"];
  ASSERT_EQ(games.items.size(), dat_order.size());
  // Index of the next game of the text report. Its games are expected to be a subsequence of the
  // catalogue: the first three match in turn and move it to 3, and the last two fall to the branch
  // for missing games.
  std::size_t shown = 0;
  for (std::size_t i = 0; i < dat_order.size(); ++i) {
    const Json& game = games.items[i];
    EXPECT_EQ(text_of(game["name"]), dat_order[i]);
    if (shown < text.games.size() && text.games[shown].first == dat_order[i]) {
      const TextGame& t = text.games[shown++].second;
      EXPECT_EQ(game["status"].string, t.status == "Complete" ? "complete" : "incomplete");
      // Asserted because the loop below indexes both lists with the same r.
      ASSERT_EQ(game["roms"].items.size(), t.roms.size()) << dat_order[i];
      for (std::size_t r = 0; r < t.roms.size(); ++r) {
        const Json& rom = game["roms"].items[r];
        EXPECT_EQ(text_of(rom["name"]), t.roms[r].first);
        EXPECT_EQ(rom["status"].string, json_rom_status(t.roms[r].second));
        // A path is written for a found rom, under its right name or not, and left out for a
        // missing one.
        EXPECT_EQ(rom.has("path"), rom["status"].string != "missing");
      }
    } else {
      EXPECT_EQ(game["status"].string, "missing") << dat_order[i];
      for (const Json& rom : game["roms"].items) {
        EXPECT_EQ(rom["status"].string, "missing");
        EXPECT_FALSE(rom.has("path"));
      }
    }
  }
  // Fails if the text report shows a game that is out of catalogue order or not in the catalogue:
  // the walk would have stopped at it.
  EXPECT_EQ(shown, text.games.size());

  // The file that decides each found rom, and the digests in lower case.
  const Json& q_rom = games.items[0]["roms"].items[0];
  EXPECT_EQ(text_of(q_rom["path"]), platform::join_path("in", "q.bin"));
  // The catalogue spells this digest with sha1_hex(q, true), so the equality holds only if the
  // report does not simply repeat the catalogue's text.
  EXPECT_EQ(q_rom["sha1"].string, sha1_hex(q));
  EXPECT_EQ(text_of(games.items[1]["roms"].items[0]["path"]),
            platform::join_path("in", "other.bin"));
  // A missing rom has no path but still carries the digest to look for.
  EXPECT_EQ(games.items[4]["roms"].items[1]["sha1"].string, sha1_hex("y"));

  // Unmatched files in listing order, each the path the text report quotes.
  const Json& unmatched = json["unmatched"];
  ASSERT_EQ(unmatched.items.size(), text.unmatched.size());
  std::set<std::string> paths;
  for (std::size_t i = 0; i < text.unmatched.size(); ++i) {
    const std::string path = text_of(unmatched.items[i]);
    // The JSON holds the bare path and the text report the quoted one, so the bare one is quoted
    // for the comparison.
    EXPECT_EQ(platform::quote_path(path), text.unmatched[i]);
    paths.insert(path);
  }
  std::set<std::string> expected{platform::join_path("in", "unknown.bin")};
  expected.insert(odd_paths.begin(), odd_paths.end());
  EXPECT_EQ(paths, expected);
  for (const Json& item : unmatched.items) {
    // Only names that are no text come as bytes.
    EXPECT_EQ(item.kind == Json::Kind::Object,
              odd_paths.size() == 1 && text_of(item) == odd_paths[0]);
  }
}

// A catalogue in which every digest is listed once, with names that need escaping and
// roms carrying size, crc and md5.
TEST(ReportsRun, FixdatReadBackFindsNothingHereAndCompletesEveryGameFromTheMissingFiles) {
  // "Full" is complete, "Part" has p1 under a wrong name and lacks p2, and "Gone" lacks both roms.
  // The fixdat should therefore ask for exactly p2, g1 and g2.
  TempDir root;
  const std::string f1 = "full game content one", p1 = "part game content one";
  const std::string p2 = "part game content two", g1 = "gone content one", g2 = "gone content two";
  fs::create_directories(test::fs_path(root / "in"));
  write_file(root / "in/f1.bin", f1);
  write_file(root / "in/misnamed.bin", p1);
  write_file(
      root / "dat.xml",
      "<?xml version=\"1.0\"?>\n<datafile>\n"
      "<header><name>Set &amp; \"Co\"</name><description>d</description></header>\n"
      "<game name=\"Full\"><rom name=\"f1.bin\" sha1=\"" +
          sha1_hex(f1) +
          "\"/></game>\n"
          "<game name=\"Part &amp; &lt;1&gt;\" cloneof=\"Full\" romof=\"Full\">"
          "<description>Part &amp; one</description><rom name=\"p1.bin\" size=\"21\" sha1=\"" +
          sha1_hex(p1) +
          "\"/><rom name=\"p&#9;2&#10;&quot;.bin\" size=\"21\" crc=\"DEADBEEF\" "
          "md5=\"0123456789abcdef0123456789abcdef\" sha1=\"" +
          sha1_hex(p2, true) +
          "\"/></game>\n"
          "<game name=\"Gone\"><rom name=\"g1.bin\" sha1=\"" +
          sha1_hex(g1) + "\"/><rom name=\"g2.bin\" crc=\"00000001\" sha1=\"" + sha1_hex(g2) +
          "\"/></game>\n"
          "</datafile>\n");

  const auto run =
      run_program({"-dat", "dat.xml", "-input", "in", "-fixdat", "fix.dat"}, root.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string fixdat = test::read_file(root / "fix.dat");
  // The catalogue's own name follows the prefix, with its ampersand and quotes escaped again after
  // having been read.
  EXPECT_NE(fixdat.find("<name>fixdat: Set &amp; &quot;Co&quot;</name>"), std::string::npos)
      << fixdat;
  // The source's texts as given, escaped so that tabs and line ends survive.
  EXPECT_NE(fixdat.find("<rom name=\"p&#9;2&#10;&quot;.bin\" size=\"21\" crc=\"DEADBEEF\" "
                        "md5=\"0123456789abcdef0123456789abcdef\" sha1=\"" +
                        sha1_hex(p2, true) + "\"/>"),
            std::string::npos)
      << fixdat;
  // Every game described (by its name when the source does not), its references kept.
  EXPECT_NE(fixdat.find("<game name=\"Part &amp; &lt;1&gt;\" cloneof=\"Full\" romof=\"Full\">\n"
                        "\t\t<description>Part &amp; one</description>\n"),
            std::string::npos)
      << fixdat;
  EXPECT_NE(fixdat.find("<game name=\"Gone\">\n\t\t<description>Gone</description>\n"),
            std::string::npos)
      << fixdat;
  // A complete game is left out whole.
  EXPECT_EQ(fixdat.find("<game name=\"Full\""), std::string::npos) << fixdat;
  // p1 was found, if only as misnamed.bin. A wrong file name is not a missing file, so it must not
  // be asked for again.
  EXPECT_EQ(fixdat.find("p1.bin"), std::string::npos) << fixdat;

  // Over the same files: nothing of the fixdat is there.
  const auto same = run_program({"-dat", "fix.dat", "-input", "in"}, root.path());
  EXPECT_EQ(same.exit_code, 0) << same.err;
  // Both input files hold what was already found, so neither matches. That the output starts with
  // this heading also shows that no section of matched games comes before it.
  EXPECT_TRUE(same.out.starts_with("--- Could not match 2 files ---\n")) << same.out;
  EXPECT_NE(same.out.find("Found 0 complete games, 0 incomplete games, and 2 unmatched files.\n"),
            std::string::npos)
      << same.out;

  // Over exactly the missing files: every game complete, under the names read back.
  fs::create_directories(test::fs_path(root / "missing"));
  // The names a, b and c are those of no rom, so the matches can rest on content alone and the
  // roms are reported with a wrong file name.
  write_file(root / "missing/a", p2);
  write_file(root / "missing/b", g1);
  write_file(root / "missing/c", g2);
  const auto missing = run_program({"-dat", "fix.dat", "-input", "missing"}, root.path());
  EXPECT_EQ(missing.exit_code, 0) << missing.err;
  // The tab and the line end come back from the fixdat as real characters, so the line for this
  // rom is printed over two lines.
  EXPECT_TRUE(
      missing.out.starts_with("--- Matched 2 games ---\n"
                              "Game Part & <1>: Complete\n"
                              "--Rom p\t2\n\".bin: Verified, with wrong file name.\n"
                              "Game Gone: Complete\n"))
      << missing.out;
  EXPECT_NE(
      missing.out.find("Found 2 complete games, 0 incomplete games, and 0 unmatched files.\n"),
      std::string::npos)
      << missing.out;
}

// XML 1.1 allows the reference &#1; in a name, XML 1.0 has no way to write it. The rom is dropped
// with a warning that quotes its name, the run still succeeds, and the game stays with the rom
// that can be written.
TEST(ReportsRun, FixdatLeavesOutARomXml10CannotCarryWithAWarning) {
  TempDir root;
  fs::create_directories(test::fs_path(root / "in"));
  write_file(root / "dat.xml",
             "<?xml version=\"1.1\"?>\n<datafile>"
             "<game name=\"G\"><rom name=\"c&#1;.bin\" sha1=\"" +
                 sha1_hex("c") + "\"/><rom name=\"ok.bin\" sha1=\"" + sha1_hex("ok") +
                 "\"/></game></datafile>\n");
  const auto run =
      run_program({"-dat", "dat.xml", "-input", "in", "-fixdat", "fix.dat"}, root.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err,
            "Warning: rom \"c\\u{1}.bin\" of game \"G\" left out of the fixdat: XML 1.0 cannot "
            "carry its text\n");
  const std::string fixdat = test::read_file(root / "fix.dat");
  EXPECT_NE(fixdat.find("<game name=\"G\">\n\t\t<description>G</description>\n"
                        "\t\t<rom name=\"ok.bin\" sha1=\"" +
                        sha1_hex("ok") + "\"/>\n\t</game>\n"),
            std::string::npos)
      << fixdat;
  // Nor may the name slip in with the raw control character, which would make the fixdat
  // malformed.
  EXPECT_EQ(fixdat.find("c\x01"), std::string::npos);
  // Without the option the run says nothing on standard error.
  EXPECT_EQ(run_program({"-dat", "dat.xml", "-input", "in"}, root.path()).err, "");
}

// Names directly in the folder, without going deeper: enough to notice a new output folder or a
// temporary file beside the reports.
std::set<std::string> entries_of(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(test::fs_path(dir)))
    names.insert(test::utf8_path(entry.path().filename()));
  return names;
}

// Every file in a folder and below, with its bytes.
std::map<std::string, std::string> tree_of(const std::string& dir) {
  // A map, so that two snapshots compare equal whatever order the file system lists entries in.
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(test::fs_path(dir))) {
    const std::string name = test::utf8_path(fs::relative(entry.path(), test::fs_path(dir)));
    // Folders are entered as "/", so a new empty folder changes the snapshot too. A link to a file
    // counts as a regular file and gives the content behind it; a link to a folder gives "/" and
    // is not descended into, which is the iterator's default.
    tree[name] = entry.is_regular_file() ? test::read_file(test::utf8_path(entry.path())) : "/";
  }
  return tree;
}

// With -dats the page has a part per catalogue, the least complete first, and counts the
// files that matched none of them.
TEST(ReportsRun, HtmlOverACollectionShowsEachCatalogue) {
  // "Full" has its one game, "Half" one of two. In order of file names full.dat would come first,
  // so finding Half before Full shows that completeness decides the order.
  TempDir root;
  fs::create_directories(test::fs_path(root / "in"));
  fs::create_directories(test::fs_path(root / "dats"));
  write_file(root / "in/a.bin", "alpha content");
  write_file(root / "in/b.bin", "beta content");
  write_file(root / "in/stray.bin", "in no catalogue");
  write_file(root / "dats/full.dat",
             "<datafile><header><name>Full</name></header>"
             "<game name=\"B\"><rom name=\"b.bin\" sha1=\"" +
                 sha1_hex("beta content") + "\"/></game></datafile>");
  write_file(root / "dats/half.dat",
             "<datafile><header><name>Half</name></header>"
             "<game name=\"A\"><rom name=\"a.bin\" sha1=\"" +
                 sha1_hex("alpha content") +
                 "\"/></game><game name=\"X\"><rom name=\"x.bin\" "
                 "sha1=\"" +
                 sha1_hex("x") + "\"/></game></datafile>");
  const auto run =
      run_program({"-dats", "dats", "-input", "in", "-html", "page.html"}, root.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string page = test::read_file(root / "page.html");
  EXPECT_NE(page.find("<h1>2 catalogues</h1>"), std::string::npos);
  const auto half = page.find("<h3>Half</h3>");
  const auto full = page.find("<h3>Full</h3>");
  ASSERT_NE(full, std::string::npos);
  // No separate check for half is needed: if it is not found it is npos, the largest value, and
  // the comparison fails.
  EXPECT_LT(half, full);
  EXPECT_NE(page.find("<span data-figure=\"unmatched\">1</span>"), std::string::npos);
  // Summed over the catalogues: game B of Full and game A of Half.
  EXPECT_NE(page.find("<span class=\"figure\" data-figure=\"complete\">2</span>"),
            std::string::npos);
}

// A target that would destroy or misplace something is refused before the catalogue is
// read: one error line, status 1, nothing printed or written, however the path is spelled.
TEST(ReportsRun, TargetsThatWouldReplaceTheUsersFilesAreRefusedBeforeTheScan) {
  const bool windows = platform::paths_are_wtf8();
  // The options are added to one common command line; kind and message make up the error line
  // expected.
  struct Case {
    std::vector<std::string> options;
    ErrorKind kind;
    std::string message;
  };
  // Builds the message for a target in the input folder. The path appears as it was typed, not in
  // a resolved form.
  const auto in = [](std::string_view option, std::string_view path) {
    return std::string("-").append(option).append(" lies inside the input folder: ").append(path);
  };
  // Three sorts of refusal: InvalidInput where the target coincides with or lies inside something
  // the run uses, AlreadyExists where it is taken by something that is not this program's report
  // of that kind, and NotFound where its folder does not exist.
  std::vector<Case> cases = {
      {{"-json", "set.dat"}, ErrorKind::InvalidInput, "-json is the DAT catalogue: set.dat"},
      {{"-fixdat", "./set.dat"},
       ErrorKind::InvalidInput,
       "-fixdat is the DAT catalogue: ./set.dat"},
      {{"-fixdat", "in/game.bin"}, ErrorKind::InvalidInput, in("fixdat", "in/game.bin")},
      {{"-json", "in/sub/r.json"}, ErrorKind::InvalidInput, in("json", "in/sub/r.json")},
      {{"-cache", "in/./new.cache"}, ErrorKind::InvalidInput, in("cache", "in/./new.cache")},
      {{"-json", "out/r.json"},
       ErrorKind::InvalidInput,
       "-json lies inside the output folder: out/r.json"},
      {{"-json", "r.json", "-fixdat", "./r.json"},
       ErrorKind::InvalidInput,
       "-fixdat is the same file as -json: ./r.json"},
      {{"-json", "r.json", "-cache", "r.json"},
       ErrorKind::InvalidInput,
       "-json is the same file as -cache: r.json"},
      {{"-json", "notes.txt"},
       ErrorKind::AlreadyExists,
       "-json would replace what is not a JSON report written by romaudit: notes.txt"},
      {{"-fixdat", "other.dat"},
       ErrorKind::AlreadyExists,
       "-fixdat would replace what is not a fixdat written by romaudit: other.dat"},
      {{"-fixdat", "taken"},
       ErrorKind::AlreadyExists,
       "-fixdat would replace what is not a fixdat written by romaudit: taken"},
      {{"-html", "page.html"},
       ErrorKind::AlreadyExists,
       "-html would replace what is not a page written by romaudit: page.html"},
      {{"-html", "in/report.html"}, ErrorKind::InvalidInput, in("html", "in/report.html")},
      {{"-json", "nowhere/r.json"},
       ErrorKind::NotFound,
       "-json names a file in a folder that does not exist: nowhere/r.json"},
      {{"-cache", "nowhere/c.cache"},
       ErrorKind::NotFound,
       "-cache names a file in a folder that does not exist: nowhere/c.cache"},
  };
  if (windows) {
    // File names on Windows ignore case, so these spellings lead to the same files and folders as
    // the lower-case ones.
    cases.push_back(
        {{"-json", "SET.DAT"}, ErrorKind::InvalidInput, "-json is the DAT catalogue: SET.DAT"});
    cases.push_back({{"-json", "R.json", "-fixdat", "r.JSON"},
                     ErrorKind::InvalidInput,
                     "-fixdat is the same file as -json: r.JSON"});
    cases.push_back({{"-json", "IN/r.json"}, ErrorKind::InvalidInput, in("json", "IN/r.json")});
  } else {
    // Links are the other way to reach a file under a second name: the target has to be compared
    // by what it leads to, not by its text.
    cases.push_back(
        {{"-json", "dat-link"}, ErrorKind::InvalidInput, "-json is the DAT catalogue: dat-link"});
    cases.push_back(
        {{"-json", "in-link/r.json"}, ErrorKind::InvalidInput, in("json", "in-link/r.json")});
  }
  TempDir root;
  fs::create_directories(test::fs_path(root / "in/sub"));
  fs::create_directories(test::fs_path(root / "out"));
  fs::create_directories(test::fs_path(root / "taken"));
  write_file(root / "in/game.bin", "alphaalphaalphaalpha");
  write_file(root / "set.dat", test::datafile(test::dat_game(
                                   "G", test::dat_rom("game.bin", "alphaalphaalphaalpha"))));
  write_file(root / "notes.txt", "my notes");
  // Starts like the program's own page, just as other.dat below has a catalogue name with the
  // fixdat prefix. Both must still be refused, so such a resemblance is not enough to be replaced.
  write_file(root / "page.html", "<!DOCTYPE html>\n<html><body>a page of my own</body></html>\n");
  write_file(root / "other.dat", "<datafile><header><name>fixdat: x</name></header></datafile>");
  if (!windows) {
    // The link's text is relative and is resolved from the folder that holds the link, so it leads
    // to root/set.dat.
    fs::create_symlink("set.dat", test::fs_path(root / "dat-link"));
    fs::create_directory_symlink("in", test::fs_path(root / "in-link"));
  }
  // One snapshot serves for all cases, since a refused run must leave the folder exactly as it
  // was. It is taken after the last file is set up.
  const auto before = tree_of(root.path());
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-dat", "set.dat", "-input", "in", "-output", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = run_program(args, root.path());
    EXPECT_EQ(run.exit_code, 1) << c.message;
    EXPECT_EQ(run.out, "") << c.message;
    // Comparing the whole of standard error also makes sure that there is only one line.
    EXPECT_EQ(run.err, "Error: " + IoError::with_message(c.kind, c.message).debug() + "\n");
    EXPECT_EQ(tree_of(root.path()), before) << c.message;
  }

  // What this program wrote of a kind, or an empty file, is replaced by the next run.
  write_file(root / "r.json", "");
  const std::vector<std::string> reports = {"-dat",   "set.dat", "-input",  "in",    "-json",
                                            "r.json", "-fixdat", "fix.dat", "-html", "r.html"};
  // In the first round r.json is the empty file and the other two do not exist; in the second all
  // three are the program's own output from the first, which must be recognised and replaced.
  for (int round = 0; round < 2; ++round) {
    const auto run = run_program(reports, root.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_TRUE(test::read_file(root / "r.json").starts_with("{\n  \"format\""));
  EXPECT_NE(test::read_file(root / "fix.dat").find("<comment>fixdat written by romaudit</comment>"),
            std::string::npos);
  EXPECT_TRUE(test::read_file(root / "r.html").starts_with("<!DOCTYPE html>\n"));
}

// The report stands, nothing is copied, and no temporary file is left behind.
TEST(ReportsRun, AReportThatCannotBeWrittenEndsTheRunAfterTheTextReport) {
  const bool windows = platform::paths_are_wtf8();
  struct Case {
    std::string option;
    std::string path;
    std::string error;  // the start of the error line
  };
  // Stays empty on Windows, where the loop then has nothing to run.
  std::vector<Case> cases;
  // A read-only folder refuses the temporary file on POSIX (unless the process is
  // root); Windows lets a program write into a folder marked read-only.
  if (!windows) {
    cases.push_back({"-json", platform::join_path("locked", "r.json"),
                     "Error: Os { code: 13, kind: PermissionDenied"});
  }
  for (const Case& c : cases) {
    TempDir root;
    fs::create_directories(test::fs_path(root / "in"));
    fs::create_directories(test::fs_path(root / "locked"));
    write_file(root / "in/a.bin", "alphaalphaalphaalpha");
    write_file(root / "dat.xml",
               test::datafile(test::dat_game("G", test::dat_rom("a.bin", "alphaalphaalphaalpha"))));
    const fs::perms write =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    // Takes the write permission from owner, group and others alike, while the folder can still be
    // listed and entered.
    fs::permissions(test::fs_path(root / "locked"), write, fs::perm_options::remove);
    const bool locked_case = c.path.starts_with("locked");
    // Tries the permission out instead of asking who the user is: if the probe can be created, the
    // folder refuses nothing and the case cannot be provoked. The permission is given back before
    // moving on.
    if (locked_case && std::ofstream(test::fs_path(root / "locked/probe")).is_open()) {
      fs::permissions(test::fs_path(root / "locked"), write, fs::perm_options::add);
      continue;  // root writes into read-only folders
    }
    // Taken after the set-up, so the difference is the run's doing alone. The run is given -output
    // out, so a copy would show up here as a new folder.
    const auto before = entries_of(root.path());
    const auto run = run_program(
        {"-dat", "dat.xml", "-input", "in", "-output", "out", c.option, c.path}, root.path());
    EXPECT_EQ(run.exit_code, 1) << c.option << " " << c.path;
    EXPECT_TRUE(run.out.starts_with("--- Matched 1 games ---\n")) << run.out;
    const auto finished = run.out.find(kFinished);
    ASSERT_NE(finished, std::string::npos) << run.out;
    // The first line end after the timing text must be the last character printed, so "Copying
    // Files" was never reached.
    EXPECT_EQ(run.out.find('\n', finished) + 1, run.out.size()) << "nothing after the timing line";
    // Only the start and the closing brace are compared, since the system's message in between is
    // not the same everywhere.
    EXPECT_TRUE(run.err.starts_with(c.error)) << c.path << ": " << run.err;
    EXPECT_TRUE(run.err.ends_with(" }\n")) << run.err;
    EXPECT_EQ(entries_of(root.path()), before) << c.path;  // no output folder, no temporary
    fs::permissions(test::fs_path(root / "locked"), write, fs::perm_options::add);
  }
}

}  // namespace
}  // namespace romaudit
