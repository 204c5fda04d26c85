// The HTML report's pieces: texts escaped for each place in the page, the figures it
// writes as plain HTML, and how it knows a page of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/utf8.hpp"
#include "src/lib/mod.hpp"
#include "src/lib/report/html.hpp"
#include "src/lib/report/report.hpp"

namespace romaudit {
namespace {

// append_html_text adds to the string it is given, so each call starts from an empty one and the
// result holds the escaping of this text alone.
std::string html_text(std::string_view bytes) {
  std::string out;
  append_html_text(out, bytes);
  return out;
}

// The result carries its own surrounding quotes: plain name.bin comes back as "plain name.bin"
// with both quote marks, ready to stand as a JSON value.
std::string script_string(std::string_view bytes) {
  std::string out;
  append_script_string(out, bytes);
  return out;
}

TEST(HtmlText, EscapesMarkupQuotesAndBytesThatAreNoText) {
  struct Case {
    std::string_view in;
    std::string_view text;    // element text and attribute value
    std::string_view script;  // JSON string inside a script element
  };
  const Case cases[] = {
      {"plain name.bin", "plain name.bin", "\"plain name.bin\""},
      {"</script><script>alert(1)</script>", "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;",
       "\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\""},
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;",
       "\"\\u003cimg src=x onerror=alert(1)\\u003e\""},
      {"a\"b'c&d\\e", "a&quot;b&#39;c&amp;d\\e", "\"a\\\"b'c\\u0026d\\\\e\""},
      {"<!-- x", "&lt;!-- x", "\"\\u003c!-- x\""},
      {"t\tl\nr\r", "t\tl\nr\r", "\"t\\tl\\nr\\r\""},
      {std::string_view("\x01\x7f", 2), "\xef\xbf\xbd\xef\xbf\xbd", "\"\\u0001\\u007f\""},
      {"\xc3\xa9 \xe3\x82\xb2 \xf0\x9f\x8e\xae", "\xc3\xa9 \xe3\x82\xb2 \xf0\x9f\x8e\xae",
       "\"\xc3\xa9 \xe3\x82\xb2 \xf0\x9f\x8e\xae\""},
      // No UTF-8: a stray byte, a lone surrogate as WTF-8 carries it, a cut sequence.
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"ab\xe3\x82", "ab\xef\xbf\xbd", "\"ab\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    // The expected text names the failing case, because the input itself may hold bytes that are
    // no UTF-8.
    EXPECT_EQ(html_text(c.in), c.text) << c.text;
    EXPECT_EQ(script_string(c.in), c.script) << c.script;
  }
}

// Forty hexadecimal digits each, differing only in the last byte. The upper-case A1 also sends a
// digest that is not in lower case through matching and into the page.
constexpr std::string_view kSha1 = "00000000000000000000000000000000000000A1";
constexpr std::string_view kSha2 = "0000000000000000000000000000000000000002";
constexpr std::string_view kSha3 = "0000000000000000000000000000000000000003";
constexpr std::string_view kSha4 = "0000000000000000000000000000000000000004";

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// A test sets files_ and options_, adds its catalogues, then calls render, which matches and
// renders everything anew. At least one catalogue is needed, since render reads the first
// verification.
class HtmlReportTest : public ::testing::Test {
 protected:
  // Renders the page over each catalogue matched against the same files.
  std::string render(std::vector<std::string_view> dat_paths = {"dir/set.dat"}) {
    std::vector<Verification> verifications;
    // Both vectors get their full size up front. The loop hands out references and addresses of
    // their last elements, and a reallocation on a later push would leave those dangling.
    verifications.reserve(inputs_.size());
    std::vector<ReportSource> sources;
    sources.reserve(inputs_.size());
    std::vector<HtmlCatalogue> catalogues;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      auto matched = match_files(inputs_[i]);
      // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile
      // in a function that returns a string.
      EXPECT_TRUE(matched.has_value());
      verifications.push_back(std::move(*matched));
      sources.emplace_back(inputs_[i].dat_file, verifications.back());
      // There must be one path for each catalogue, in the order in which they were added.
      catalogues.push_back({&sources.back(), dat_paths[i]});
    }
    const JsonReportContext context{"9.8.7", dat_paths[0], "in<put>", options_};
    // The text already in the string must be replaced, not appended to: a page that kept it would
    // not start with the doctype.
    std::string out = "left over";
    // The list of unmatched files is the first catalogue's, however many there are. The number is
    // the report's time in seconds since 1970.
    render_html_report(catalogues, verifications[0].unmatched, context, 1'798'761'600, out);
    return out;
  }
  // Copies files_ as it stands, so files set afterwards do not reach this catalogue. The reference
  // returned holds only until the next call, which may move the elements of inputs_.
  Inputs& add_catalogue(std::vector<Game> games, std::string_view header_name = {}) {
    inputs_.emplace_back();
    inputs_.back().dat_file.game = std::move(games);
    inputs_.back().dat_file.header_name = header_name;
    inputs_.back().files = files_;
    return inputs_.back();
  }
  std::vector<FileEntry> files_;
  std::vector<Inputs> inputs_;
  std::vector<ReportOption> options_;
};

// Names from a catalogue and from the folder become text wherever they go: no element,
// attribute or script of theirs reaches the page, and the page stays UTF-8.
TEST_F(HtmlReportTest, NamesAndPathsInjectNothing) {
  // The text tries to close the data block, to start a script of its own, and to run code through
  // an image's error handler.
  const std::string hostile = "</script><script>alert(1)</script><img src=x onerror=alert(2)>";
  // The first file has a rom's digest, so its path goes into the data block. The second matches no
  // rom, so its path goes into the plain HTML list of unmatched files. Each also holds bytes that
  // are no UTF-8.
  files_ = {FileEntry{"in/\"'" + hostile + "\xff.bin", *decode_sha1_text(kSha1)},
            FileEntry{"in/<b>\xed\xa0\x80</b>", *decode_sha1_text(kSha4)}};
  // The records view their texts: kept here for the test's length.
  const std::string game = hostile + "\"'";
  const std::string header = "Set <svg onload=alert(3)> \"'";
  // One rom name tries to open an HTML comment, the other to leave a quoted attribute and add an
  // event handler.
  add_catalogue(
      {Game{.name = game, .rom = {Rom{"<!--r.bin", kSha1}, Rom{"r2\" onclick=\"x", kSha2}}}},
      header);
  options_ = {{"json", std::string("\"><script>alert(4)</script>")}};
  const std::string page = render({"dir/<i>\xff.dat"});

  EXPECT_TRUE(is_valid_utf8(page));
  // The tag is counted without its closing '>', so that script elements with attributes count as
  // well.
  EXPECT_EQ(count_of(page, "<script"), 2u) << "the data block and the page's own script";
  EXPECT_EQ(count_of(page, "</script"), 2u);
  // The svg is looked for together with its onload, so an svg element without that attribute would
  // not count.
  for (std::string_view tag : {"<img", "<svg onload", "<b>", "<i>", "<!--", "onclick=\""})
    EXPECT_EQ(count_of(page, tag), 0u) << tag;
  EXPECT_NE(page.find("<h1>Set &lt;svg onload=alert(3)&gt; &quot;&#39;</h1>"), std::string::npos);
  EXPECT_NE(
      page.find("<li class=\"path\">in/&lt;b&gt;\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd&lt;/b&gt;"
                "</li>"),
      std::string::npos)
      << "the unmatched file, as text";

  // The data block holds no '<' at all, so nothing can end it or open a comment.
  const auto data = page.find("<script type=\"application/json\" id=\"report-data\">");
  ASSERT_NE(data, std::string::npos);
  // The first '>' after the match ends the opening tag, since the tag's attributes hold none.
  const auto data_start = page.find('>', data) + 1;
  // The block runs to the first closing tag. Had a name ended it early, the view would stop there
  // and the full path looked for below would be missing.
  const std::string_view block(page.data() + data_start, page.find("</script>", data) - data_start);
  EXPECT_EQ(block.find('<'), std::string_view::npos) << block;
  EXPECT_NE(block.find("\"in/\\\"'\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/"
                       "script\\u003e\\u003cimg src=x onerror=alert(2)\\u003e\xef\xbf\xbd.bin\""),
            std::string_view::npos)
      << "the found file's path, as data";
}

// Gives the text between the figure's mark and the next '<', taking the first mark at or after
// from. On a page with several catalogues, from selects whose figure is read. A missing figure
// gives "none", which then shows in the failed comparison.
std::string figures_of(const std::string& page, std::string_view figure, std::size_t from = 0) {
  const std::string mark = "data-figure=\"" + std::string(figure) + "\">";
  const auto at = page.find(mark, from);
  if (at == std::string::npos) return "none";
  const auto start = at + mark.size();
  return page.substr(start, page.find('<', start) - start);
}

TEST_F(HtmlReportTest, WritesTheFiguresAndTheGamesData) {
  // a.bin has the right name, wrong.bin holds the digest of b.bin under another name, and
  // stray.bin belongs to no rom.
  files_ = {FileEntry{"in/a.bin", *decode_sha1_text(kSha1)},
            FileEntry{"in/wrong.bin", *decode_sha1_text(kSha2)},
            FileEntry{"in/stray.bin", *decode_sha1_text(kSha4)}};
  // One game for each result. Whole is complete although its nodump rom has no file, Half has
  // b.bin but not c.bin, and None has nothing. The doubled c.bin must count once.
  add_catalogue(
      {Game{.name = "Whole",
            .rom = {Rom{"a.bin", kSha1}, Rom{.name = "n.bin",
                                             .sha1 = "00000000000000000000000000000000000000ee",
                                             .status = DumpStatus::NoDump}}},
       Game{.name = "Half", .rom = {Rom{"b.bin", kSha2}, Rom{"c.bin", kSha3}, Rom{"c.bin", kSha3}}},
       Game{.name = "None", .rom = {Rom{"d.bin", "00000000000000000000000000000000000000dd"}}}});
  // An option that is true shows as its bare name, one with a number shows the number after it.
  options_ = {{"archives", true}, {"jobs", std::uint64_t{4}}};
  const std::string page = render();

  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n"));
  EXPECT_TRUE(is_html_report(page));
  EXPECT_EQ(figures_of(page, "complete"), "1");
  EXPECT_EQ(figures_of(page, "incomplete"), "1");
  EXPECT_EQ(figures_of(page, "missing"), "1");
  EXPECT_EQ(figures_of(page, "unmatched"), "1");
  // Roms are counted by distinct name, as the results keep them: 2 of 4; a nodump rom is
  // not expected, so in no figure.
  EXPECT_EQ(figures_of(page, "percent"), "50.0%");
  // The two found are a.bin and b.bin; the latter is also the one counted under the wrong name.
  EXPECT_EQ(figures_of(page, "found"), "2");
  EXPECT_EQ(figures_of(page, "roms"), "4");
  EXPECT_EQ(figures_of(page, "wrong"), "1");
  EXPECT_NE(page.find("<dd><code>-archives</code>, <code>-jobs 4</code></dd>"), std::string::npos);
  // 1,798,761,600 seconds are 20,819 days of 86,400 seconds, which leads from 1970 to the first
  // day of 2027.
  EXPECT_NE(page.find("datetime=\"2027-01-01T00:00:00Z\">2027-01-01 00:00 UTC</time>"),
            std::string::npos);
  EXPECT_NE(page.find("<title>set.dat: romaudit report</title>"), std::string::npos)
      << "no header name: the file's name";
  // Each game row holds the catalogue's index, the name, a status (0 complete, 1 incomplete, 2
  // missing) and its roms. Each rom row holds the name, the digest in base64, a status (0 found, 1
  // found under a wrong name, 2 missing, 3 nodump) and, when found, the path. The twenty digest
  // bytes take 28 characters: final bytes 00 A1 end in "AKE=".
  EXPECT_NE(
      page.find("{\"catalogues\":[\"set.dat\"],\"games\":["
                "[0,\"Whole\",0,[[\"a.bin\",\"AAAAAAAAAAAAAAAAAAAAAAAAAKE=\",0,\"in/a.bin\"],"
                "[\"n.bin\",\"AAAAAAAAAAAAAAAAAAAAAAAAAO4=\",3]]],\n"
                "[0,\"Half\",1,[[\"b.bin\",\"AAAAAAAAAAAAAAAAAAAAAAAAAAI=\",1,\"in/wrong.bin\"],"
                "[\"c.bin\",\"AAAAAAAAAAAAAAAAAAAAAAAAAAM=\",2]]],\n"
                "[0,\"None\",2,[[\"d.bin\",\"AAAAAAAAAAAAAAAAAAAAAAAAAN0=\",2]]]"
                "]}</script>"),
      std::string::npos)
      << page;
}

// Catalogues come least complete first; a share just short of whole never shows 100%.
TEST_F(HtmlReportTest, ListsTheLeastCompleteCatalogueFirst) {
  files_ = {FileEntry{"in/a.bin", *decode_sha1_text(kSha1)}};
  add_catalogue({Game{.name = "Full", .rom = {Rom{"a.bin", kSha1}}}}, "Full set");
  add_catalogue({Game{.name = "None", .rom = {Rom{"x.bin", kSha2}}}}, "Empty-handed set");
  add_catalogue({Game{.name = "Almost", .rom = {Rom{"a.bin", kSha1}}},
                 Game{.name = "Not", .rom = {Rom{"n.bin", kSha3}}}},
                "Half set");
  const std::string page = render({"full.dat", "none.dat", "half.dat"});
  // The attribute keeps the index by order of adding, so its position in the page shows the sorted
  // order: 1, 2, 0.
  const auto none = page.find("data-catalogue=\"1\"");
  const auto half = page.find("data-catalogue=\"2\"");
  const auto full = page.find("data-catalogue=\"0\"");
  // Checking this one is enough. npos is the largest value, so if either of the others were
  // missing, one of the two comparisons below would fail.
  ASSERT_NE(full, std::string::npos);
  EXPECT_LT(none, half);
  EXPECT_LT(half, full);
  EXPECT_EQ(figures_of(page, "percent", none), "0.0%");
  EXPECT_EQ(figures_of(page, "percent", half), "50.0%");
  EXPECT_EQ(figures_of(page, "percent", full), "100%");
  EXPECT_NE(page.find("<h1>3 catalogues</h1>"), std::string::npos);

  // 999 of 1,000 roms found.
  inputs_.clear();
  files_.clear();
  std::vector<std::string> names;
  std::vector<std::string> digests;
  for (int i = 0; i < 1000; ++i) {
    names.emplace_back("r");
    names.back() += std::to_string(i);
    // Forty digits and the terminating null.
    char hex[41];
    std::snprintf(hex, sizeof hex, "%040x", i + 1);
    digests.emplace_back(hex);
  }
  // The roms are built only once both text vectors are complete. They view those strings, and
  // short strings keep their characters inside the object, so growing the vectors would move the
  // text away from under them.
  std::vector<Rom> roms;
  for (std::size_t i = 0; i < names.size(); ++i) {
    roms.push_back(Rom{names[i], digests[i]});
    // The first rom, r0, gets no file, which leaves 999 of 1,000 found.
    if (i > 0) files_.emplace_back("in/" + names[i], *decode_sha1_text(digests[i]));
  }
  add_catalogue({Game{.name = "Big", .rom = std::move(roms)}});
  EXPECT_EQ(figures_of(render(), "percent"), "99.9%");
}

// A page's first bytes tell a later run that it may replace the file; another page, a
// DAT or a JSON report does not have them.
TEST(HtmlReport, KnowsItsOwnPagesByTheirFirstBytes) {
  // An empty catalogue and no files: the opening bytes must be there whatever the page has to
  // report.
  Inputs inputs;
  auto verification = match_files(inputs);
  ASSERT_TRUE(verification.has_value());
  const ReportSource source(inputs.dat_file, *verification);
  const HtmlCatalogue catalogue{&source, "set.dat"};
  std::string page;
  render_html_report(std::span(&catalogue, 1), {}, JsonReportContext{"1", "set.dat", "in", {}}, 0,
                     page);
  EXPECT_TRUE(is_html_report(page));
  // Two of these share the doctype and one even the opening of the head, so the check must look
  // further than any ordinary page's first lines. An empty file is no report either.
  for (std::string_view other : {"<!DOCTYPE html>\n<html><body>mine</body></html>\n",
                                 "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n",
                                 "<datafile></datafile>", "{\n  \"format\": {}}", ""})
    EXPECT_FALSE(is_html_report(other)) << other;
}

}  // namespace
}  // namespace romaudit
