// The pieces of the file reports: JSON texts and the fixdat's choices that a whole run
// does not easily reach.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/lib/input/dat/mod.hpp"
#include "src/lib/mod.hpp"
#include "src/lib/report/json.hpp"
#include "src/lib/report/report.hpp"

namespace romaudit {
namespace {

std::string json_text(std::string_view bytes) {
  std::string out;
  append_json_text(out, bytes);
  return out;
}

TEST(JsonText, EscapesWhatJsonRequiresAndWritesOtherBytesAsBase64) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain name.bin", "\"plain name.bin\""},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xc3\xa9t\xc3\xa9 \xe3\x82\xb2 \xf0\x9f\x8e\xae",
       "\"\xc3\xa9t\xc3\xa9 \xe3\x82\xb2 \xf0\x9f\x8e\xae\""},
      // No UTF-8: a stray byte, a lone surrogate as WTF-8 gives it, a cut sequence.
      {"\xff", "{\"bytes\": \"/w==\"}"},
      {"a\xed\xa0\x80", "{\"bytes\": \"Ye2ggA==\"}"},
      {"ab\xe3\x82", "{\"bytes\": \"YWLjgg==\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_text(c.in), c.out) << c.out;
}

TEST(JsonText, Base64FollowsTheStandardVectors) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : vectors) {
    std::string text;
    append_base64(text, in);
    EXPECT_EQ(text, out) << in;
  }
}

// Nothing to list: the document is still whole, with each kind of option value.
TEST(JsonReport, AnEmptyRunWithOptionsOfEachKind) {
  Inputs inputs;
  auto verification = match_files(inputs);
  ASSERT_TRUE(verification.has_value());
  const JsonReportContext context{
      "9.8.7",
      "a\"b.dat",
      "in\xff",
      {{"flag", true}, {"count", std::int64_t{-2}}, {"jobs", std::uint64_t{4}}, {"json", "r"}}};
  std::string out = "left over";
  render_json_report(ReportSource(inputs.dat_file, *verification), context, out);
  EXPECT_EQ(
      out,
      "{\n"
      "  \"format\": {\"name\": \"romaudit-report\", \"version\": 1},\n"
      "  \"program\": {\"name\": \"romaudit\", \"version\": \"9.8.7\"},\n"
      "  \"dat\": \"a\\\"b.dat\",\n"
      "  \"input\": {\"bytes\": \"aW7/\"},\n"
      "  \"options\": {\"flag\": true, \"count\": -2, \"jobs\": 4, \"json\": \"r\"},\n"
      "  \"summary\": {\"complete\": 0, \"incomplete\": 0, \"missing\": 0, \"unmatched\": 0},\n"
      "  \"games\": [],\n"
      "  \"unmatched\": []\n"
      "}\n");
}

// Only what this program wrote may be replaced by a new report of the same kind.
TEST(ReportKinds, AreToldByTheirFirstBytes) {
  EXPECT_TRUE(is_json_report("{\n  \"format\": {\"name\": \"romaudit-report\", \"version\": 1},"));
  EXPECT_TRUE(is_json_report("{\"format\":{\"name\":\"romaudit-report\"}}"));  // re-indented
  for (std::string_view other : {"", "{}", "[{\"format\": {\"name\": \"romaudit-report\"}}]",
                                 "{\"format\": {\"name\": \"other-report\"}}",
                                 "{\"program\": {\"name\": \"romaudit\"}}", "<datafile>"})
    EXPECT_FALSE(is_json_report(other)) << other;

  const std::string start =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<datafile>\n\t<header>\n\t\t<name>n</name>\n";
  EXPECT_TRUE(is_fixdat(start + "\t\t<comment>fixdat written by romaudit</comment>\n\t</header>"));
  // Another catalogue, the mark outside the header, or a header cut off.
  EXPECT_FALSE(is_fixdat(start + "\t</header>\n<game name=\"fixdat written by romaudit\"/>"));
  EXPECT_FALSE(is_fixdat(start + "\t</header><comment>fixdat written by romaudit</comment>"));
  EXPECT_FALSE(is_fixdat(start + "\t\t<comment>fixdat written by romaudit</comment>"));
  EXPECT_FALSE(
      is_fixdat("<datafile><header><comment>fixdat written by romaudit</comment>"
                "</header>"));

  // The header earlier versions wrote, without the mark; not a look-alike of it.
  const std::string bare = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<datafile>\n\t<header>\n";
  EXPECT_TRUE(is_fixdat(bare +
                        "\t\t<name>fixdat: Set &amp; Co</name>\n"
                        "\t\t<description>fixdat: Set &amp; Co</description>\n\t</header>\n"));
  for (std::string_view header :
       {"\t\t<name>fixdat: A</name>\n\t\t<description>fixdat: B</description>\n\t</header>",
        "\t\t<name>A</name>\n\t\t<description>A</description>\n\t</header>",
        "\t\t<name>fixdat: A</name>\n\t\t<description>fixdat: A</description>\n"
        "\t\t<version>1</version>\n\t</header>"})
    EXPECT_FALSE(is_fixdat(bare + std::string(header))) << header;
}

class FixdatTest : public ::testing::Test {
 protected:
  struct Fixdat {
    std::string text;
    std::vector<std::string> warnings;
  };
  Fixdat render(std::string_view dat_path = "dir/set.dat") {
    inputs_.dat_file = std::move(dat_);
    auto verification = match_files(inputs_);
    EXPECT_TRUE(verification.has_value());
    Fixdat fixdat;
    fixdat.warnings =
        render_fixdat(ReportSource(inputs_.dat_file, *verification), dat_path, fixdat.text);
    return fixdat;
  }
  DatFile dat_;
  Inputs inputs_;
  std::string kept_;
};

constexpr std::string_view kSha1 = "0000000000000000000000000000000000000001";
constexpr std::string_view kSha2 = "0000000000000000000000000000000000000002";
constexpr std::string_view kSha3 = "0000000000000000000000000000000000000003";

// Also: each game keeps its references and a description (its name when the source has
// none it can carry), and the header carries the mark that lets a later run replace it.
TEST_F(FixdatTest, LeavesOutWhatXml10CannotCarryAndNamesItselfAfterTheFile) {
  dat_.game = {
      Game{.name = "G",
           .description = "Gee & <Co>",
           .cloneof = "P\x01",
           .romof = "P",
           .rom = {Rom{"bad\x01.bin", kSha1}, Rom{"ok\t.bin", kSha2}}},
      // U+FFFF is no XML character either; the game's only rom goes, and the game too.
      Game{.name = "H\xef\xbf\xbf", .rom = {Rom{"h.bin", kSha3}}},
      Game{.name = "Empty", .rom = {}},
      Game{.name = "K", .description = "K\x02", .rom = {Rom{"k.bin", kSha1}}},
  };
  const Fixdat fixdat = render();
  EXPECT_EQ(fixdat.text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<datafile>\n\t<header>\n"
            "\t\t<name>fixdat: set.dat</name>\n\t\t<description>fixdat: set.dat</description>\n"
            "\t\t<comment>fixdat written by romaudit</comment>\n\t</header>\n"
            "\t<game name=\"G\" romof=\"P\">\n\t\t<description>Gee &amp; &lt;Co&gt;</description>\n"
            "\t\t<rom name=\"ok&#9;.bin\" sha1=\"" +
                std::string(kSha2) +
                "\"/>\n\t</game>\n"
                "\t<game name=\"K\">\n\t\t<description>K</description>\n\t\t<rom name=\"k.bin\" "
                "sha1=\"" +
                std::string(kSha1) + "\"/>\n\t</game>\n</datafile>\n");
  EXPECT_TRUE(is_fixdat(fixdat.text));
  EXPECT_EQ(fixdat.warnings,
            (std::vector<std::string>{
                "Warning: rom \"bad\\u{1}.bin\" of game \"G\" left out of the fixdat: XML 1.0 "
                "cannot carry its text\n",
                "Warning: rom \"h.bin\" of game \"H\\u{ffff}\" left out of the fixdat: XML 1.0 "
                "cannot carry its text\n"}));
}

TEST_F(FixdatTest, AHeaderNameOrFileNameXmlCannotCarryIsWrittenQuoted) {
  dat_.header_name = "Set\x01";
  EXPECT_NE(render().text.find("<name>fixdat: Set\\u{1}</name>"), std::string::npos);
  dat_.header_name = {};
  EXPECT_NE(render("dir/\xff.dat").text.find("<name>fixdat: \\xff.dat</name>"), std::string::npos);
}

// A digest listed twice belongs to the last rom bearing it: the earlier one stays
// missing, in the report and in the fixdat alike.
TEST_F(FixdatTest, ListsTheEarlierOfTwoRomsSharingADigest) {
  dat_.game = {
      Game{.name = "First", .rom = {Rom{"first.bin", kSha1, join_kept(kept_, "28", "", "")}}},
      Game{.name = "Last", .rom = {Rom{"last.bin", kSha1}}}};
  inputs_.files = {FileEntry{"in/last.bin", *decode_sha1_text(kSha1)}};
  const Fixdat fixdat = render();
  EXPECT_NE(fixdat.text.find("\t<game name=\"First\">\n\t\t<description>First</description>\n"
                             "\t\t<rom name=\"first.bin\" size=\"28\" "
                             "sha1=\"" +
                             std::string(kSha1) + "\"/>\n\t</game>\n"),
            std::string::npos)
      << fixdat.text;
  EXPECT_EQ(fixdat.text.find("Last"), std::string::npos) << fixdat.text;
}

// Given out in pieces, a report is the same bytes as made whole: pieces end between
// games only, so a game taken back (nothing of it listable) or the last game's comma
// is still in hand.
TEST_F(FixdatTest, ReportsInPiecesAreTheWholeReports) {
  const std::string padding(700, 'p');
  std::vector<std::string> texts;  // what the games' views refer to
  texts.reserve(8000);
  for (int i = 0; i < 4000; ++i) {
    const std::string n = std::to_string(i);
    const std::string& game = texts.emplace_back("G" + n + padding);
    const std::string& rom = texts.emplace_back(i % 3 == 0 ? "bad\x01" + n : "rom " + n + padding);
    dat_.game.push_back(Game{.name = game, .rom = {Rom{rom, kSha1}}});
  }
  inputs_.files = {FileEntry{"in/x.bin", *decode_sha1_text(kSha2)}};
  const Fixdat whole = render();
  auto verification = match_files(inputs_);
  ASSERT_TRUE(verification.has_value());
  const ReportSource source(inputs_.dat_file, *verification);

  std::string pieces;
  int drained = 0;
  const ReportDrain drain = [&](std::string& piece) {
    EXPECT_GE(piece.size(), kReportPiece);
    pieces += piece;
    piece = "spoiled";  // the renderer must not read back what it gave
    ++drained;
  };
  std::string rest;
  EXPECT_EQ(render_fixdat(source, "dir/set.dat", rest, drain), whole.warnings);
  EXPECT_GT(drained, 1);
  EXPECT_EQ(pieces + rest, whole.text);

  const JsonReportContext context{"1", "set.dat", "in", {}};
  std::string json;
  render_json_report(source, context, json);
  pieces.clear();
  drained = 0;
  render_json_report(source, context, rest, drain);
  EXPECT_GT(drained, 1);
  EXPECT_EQ(pieces + rest, json);
}

}  // namespace
}  // namespace romaudit

namespace romaudit {
namespace {

// Games that share a name are one entry, the first bearing it, in catalogue order; a
// name repeated thousands of times is found in one pass, not compared pairwise.
TEST(ReportSourceTest, KeepsTheFirstGameOfEachName) {
  Inputs inputs;
  inputs.dat_file.game = {Game{.name = "A", .rom = {}}, Game{.name = "B", .rom = {}},
                          Game{.name = "A", .rom = {}}, Game{.name = "C", .rom = {}},
                          Game{.name = "B", .rom = {}}, Game{.name = "A", .rom = {}}};
  for (int i = 0; i < 20000; ++i) inputs.dat_file.game.push_back(Game{.name = "Z", .rom = {}});
  auto verification = match_files(inputs);
  ASSERT_TRUE(verification.has_value());
  const ReportSource source(inputs.dat_file, *verification);
  ASSERT_EQ(source.games().size(), 4u);
  const std::size_t firsts[] = {0, 1, 3, 6};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(source.games()[i].game, &inputs.dat_file.game[firsts[i]]) << i;
}

}  // namespace
}  // namespace romaudit
