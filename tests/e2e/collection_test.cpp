// Whole runs with -dats: a pack of catalogues (in folders and in a zip, a broken one,
// two with one header name, one matching nothing) over loose files, a zip and a
// subfolder, read and digested once and reported per catalogue; the JSON report, the
// fixdats and the copies laid out per catalogue; the same for any -jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

namespace fs = std::filesystem;
using test::dat_game;
using test::dat_rom;
using test::fs_path;
using test::mask_timing;
using test::named_datafile;
using test::run_program;
using test::sha1_hex;
using test::TempDir;
using test::tree;
using test::write_file;

// A relative path with '/' written with the platform's separator.
std::string native(std::string path) {
  if (test::kWindows) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string quoted(const std::string& path) {
  return platform::quote_path(native(path));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The pack and the collection, below one folder that the runs start in.
class Collection : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fs_path(root / "in/sub"));
    write_file(root / "in/a.bin", "alpha");
    write_file(root / "in/sub/b.bin", "beta");
    write_file(root / "in/c.bin", "gamma");
    write_file(root / "in/z.bin", "nothing knows me");
    write_file(root / "in/set.zip", test::stored_zip({{"d.bin", "delta"}}));

    fs::create_directories(fs_path(root / "dats/a"));
    fs::create_directories(fs_path(root / "dats/b"));
    write_file(root / "dats/a/one.dat",
               named_datafile("System One",
                              dat_game("G1", dat_rom("a.bin", "alpha") + dat_rom("x.bin", "beta") +
                                                 dat_rom("y.bin", "upsilon")) +
                                  dat_game("G3", dat_rom("q.bin", "omega"))));
    write_file(root / "dats/b/two.xml",
               named_datafile("System Two", dat_game("G2", dat_rom("c.bin", "gamma"))));
    write_file(root / "dats/b/two-again.dat",
               named_datafile("System Two", dat_game("G2 again", dat_rom("c.bin", "gamma"))));
    write_file(root / "dats/b/bad.dat", "<datafile><game>");
    write_file(root / "dats/none.dat", test::datafile(dat_game("N", dat_rom("n.bin", "not here"))));
    write_file(root / "dats/pack.zip",
               test::stored_zip(
                   {{"three.dat", named_datafile("System Three",
                                                 dat_game("G4", dat_rom("d.bin", "delta")) +
                                                     dat_game("G5", dat_rom("e.bin", "epsilon")))},
                    {"readme.txt", "not a catalogue"},
                    {"deep/four.DAT",
                     named_datafile("Four/Deep", dat_game("G2", dat_rom("c.bin", "gamma")))}}));
  }

  test::RunResult run(std::vector<std::string> extra) {
    std::vector<std::string> args = {"-dats", "dats", "-input", "in", "-recursive", "-archives"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(args, root.path());
  }

  TempDir root;
};

TEST_F(Collection, ReportsEachCatalogueThatMatchedInCatalogueOrderAndWarnsOfTheBrokenOne) {
  const auto result = run({});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(mask_timing(result.out),
            "=== System One ===\n"
            "--- Matched 1 games ---\n"
            "Game G1: Incomplete\n"
            "--Rom a.bin: Verified.\n"
            "--Rom x.bin: Verified, with wrong file name.\n"
            "--Rom y.bin: File missing.\n"
            "Found 0 complete games, 1 incomplete games.\n"
            "\n"
            "=== System Two ===\n"
            "--- Matched 1 games ---\n"
            "Game G2 again: Complete\n"
            "--Rom c.bin: Verified.\n"
            "Found 1 complete games, 0 incomplete games.\n"
            "\n"
            "=== System Two ===\n"
            "--- Matched 1 games ---\n"
            "Game G2: Complete\n"
            "--Rom c.bin: Verified.\n"
            "Found 1 complete games, 0 incomplete games.\n"
            "\n"
            "=== Four/Deep ===\n"
            "--- Matched 1 games ---\n"
            "Game G2: Complete\n"
            "--Rom c.bin: Verified.\n"
            "Found 1 complete games, 0 incomplete games.\n"
            "\n"
            "=== System Three ===\n"
            "--- Matched 1 games ---\n"
            "Game G4: Complete\n"
            // Its zip is not named after the game.
            "--Rom d.bin: Verified, with wrong file name.\n"
            "Found 1 complete games, 0 incomplete games.\n"
            "\n"
            "No file matched 1 catalogues.\n"
            "--- Could not match 1 files ---\n" +
                quoted("in/z.bin") +
                "\n"
                "--- Summary ---\n"
                "Found 4 complete games, 1 incomplete games, and 1 unmatched files.\n"
                "Finished verifying files in <time>\n");
  EXPECT_EQ(result.err.rfind("Warning: " + quoted("dats/b/bad.dat") + ": XML: Error", 0), 0u)
      << result.err;
  EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
}

TEST_F(Collection, JsonListsEveryCatalogueWithTheTextReportsCounts) {
  const auto result = run({"-json", "report.json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string json = test::read_file(root / "report.json");
  std::vector<std::string> catalogues;
  for (const std::string& line : lines_of(json)) {
    if (line.rfind("    {\"name\": ", 0) != 0) continue;
    catalogues.push_back(line.substr(4, line.find(", \"games\"") - 4));
  }
  const auto entry = [](const std::string& name, const std::string& path, const std::string& header,
                        const std::string& counts) {
    std::string path_json;
    for (char c : path) {
      if (c == '\\') path_json += '\\';
      path_json += c;
    }
    return "{\"name\": \"" + name + "\", \"path\": \"" + path_json +
           "\", \"header_name\": " + header + ", \"declared_header\": null, \"summary\": " + counts;
  };
  // A member is shown as the zip's path, "/" and its name.
  const std::string zip = native("dats/pack.zip");
  EXPECT_EQ(catalogues, (std::vector<std::string>{
                            entry("System One", native("dats/a/one.dat"), "\"System One\"",
                                  "{\"complete\": 0, \"incomplete\": 1, \"missing\": 1}"),
                            entry("System Two", native("dats/b/two-again.dat"), "\"System Two\"",
                                  "{\"complete\": 1, \"incomplete\": 0, \"missing\": 0}"),
                            entry("System Two", native("dats/b/two.xml"), "\"System Two\"",
                                  "{\"complete\": 1, \"incomplete\": 0, \"missing\": 0}"),
                            entry("none.dat", native("dats/none.dat"), "null",
                                  "{\"complete\": 0, \"incomplete\": 0, \"missing\": 1}"),
                            entry("Four/Deep", zip + "/deep/four.DAT", "\"Four/Deep\"",
                                  "{\"complete\": 1, \"incomplete\": 0, \"missing\": 0}"),
                            entry("System Three", zip + "/three.dat", "\"System Three\"",
                                  "{\"complete\": 1, \"incomplete\": 0, \"missing\": 1}"),
                        }));
  EXPECT_NE(json.find("  \"format\": {\"name\": \"romaudit-report\", \"version\": 2},\n"),
            std::string::npos);
  EXPECT_EQ(json.find("\"dat\":"), std::string::npos);
  // The totals are the text report's, the missing games summed over the catalogues.
  EXPECT_NE(json.find("  \"summary\": {\"complete\": 4, \"incomplete\": 1, \"missing\": 3, "
                      "\"unmatched\": 1},\n"),
            std::string::npos);
  std::string unmatched_path = native("in/z.bin");
  if (test::kWindows) unmatched_path = "in\\\\z.bin";
  EXPECT_NE(json.find("  \"unmatched\": [\n    \"" + unmatched_path +
                      "\"\n  ],\n  "
                      "\"unreadable\": []\n}\n"),
            std::string::npos)
      << json;
}

TEST_F(Collection, FixdatsAndCopiesAreLaidOutPerCatalogue) {
  const auto result = run({"-fixdat", "fix", "-output", "out"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // A fixdat for each catalogue that misses something, at its place below the folder;
  // a zip's catalogues in a folder named after the zip.
  std::vector<std::string> fixdats;
  for (const std::string& entry : tree(root / "fix"))
    fixdats.push_back(entry.substr(0, entry.find('=')));
  EXPECT_EQ(fixdats, (std::vector<std::string>{"a/one.dat", "none.dat", "pack/three.dat"}));
  const std::string one = test::read_file(root / "fix/a/one.dat");
  EXPECT_NE(one.find("<name>fixdat: System One</name>"), std::string::npos);
  EXPECT_NE(one.find("<rom name=\"y.bin\""), std::string::npos);
  EXPECT_NE(one.find("<game name=\"G3\">"), std::string::npos);
  EXPECT_EQ(one.find("a.bin"), std::string::npos);

  // Copies in the catalogue's folder, named after it; the two of one name in one folder,
  // and the one whose name cannot be a folder, by their file names.
  // A fixdat never replaces a file of another kind at its place.
  write_file(root / "fix/none.dat", "the user's own notes");
  const auto refused = run({"-fixdat", "fix"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("kind: AlreadyExists"), std::string::npos) << refused.err;
  EXPECT_EQ(test::read_file(root / "fix/none.dat"), "the user's own notes");

  EXPECT_EQ(tree(root / "out"), (std::vector<std::string>{
                                    "a/System One/G1/a.bin=alpha",
                                    "a/System One/G1/x.bin=beta",
                                    "b/two-again.dat/c.bin=gamma",
                                    "b/two.xml/c.bin=gamma",
                                    "pack/System Three/d.bin=delta",
                                    "pack/deep/four.DAT/c.bin=gamma",
                                }));
}

TEST_F(Collection, AnyNumberOfJobsGivesTheSameRun) {
  std::vector<std::string> outcomes;
  for (const char* jobs : {"", "1", "2", "8"}) {
    fs::remove_all(fs_path(root / "out"));
    fs::remove_all(fs_path(root / "fix"));
    std::vector<std::string> extra = {"-json", "report.json", "-fixdat", "fix", "-output", "out"};
    if (*jobs != '\0') extra.insert(extra.end(), {"-jobs", jobs});
    // The last two share a digest cache: the second takes every digest from it.
    if (std::string_view(jobs) >= "2") extra.insert(extra.end(), {"-cache", "digests.cache"});
    const auto result = run(extra);
    std::string json = test::read_file(root / "report.json");
    // The options differ by -jobs and -cache alone.
    json.erase(json.find("\"options\""),
               json.find('\n', json.find("\"options\"")) - json.find("\"options\""));
    std::string outcome =
        std::to_string(result.exit_code) + "\n" + mask_timing(result.out) + result.err + json;
    for (const std::string& file : tree(root / "out")) outcome += file + "\n";
    for (const std::string& file : tree(root / "fix")) outcome += file + "\n";
    outcomes.push_back(std::move(outcome));
  }
  for (std::size_t i = 1; i < outcomes.size(); ++i) EXPECT_EQ(outcomes[i], outcomes[0]) << i;
}

TEST_F(Collection, OneCatalogueAgreesWithTheSameCatalogueGivenByDat) {
  const std::vector<std::string> common = {"-input", "in", "-recursive", "-archives", "-json"};
  auto with_dat = common;
  with_dat.insert(with_dat.begin(), {"-dat", "dats/a/one.dat"});
  with_dat.push_back("one.json");
  auto with_dats = common;
  with_dats.insert(with_dats.begin(), {"-dats", "dats/a/one.dat"});
  with_dats.push_back("many.json");
  const auto single = run_program(with_dat, root.path());
  const auto collection = run_program(with_dats, root.path());
  ASSERT_EQ(single.exit_code, 0) << single.err;
  ASSERT_EQ(collection.exit_code, 0) << collection.err;
  // Without the section's title and its own count, the reports are the same.
  std::string reduced;
  for (const std::string& line : lines_of(mask_timing(collection.out))) {
    if (line.rfind("=== ", 0) == 0 || line == "Found 0 complete games, 1 incomplete games.")
      continue;
    reduced += line + "\n";
  }
  EXPECT_EQ(reduced, mask_timing(single.out));
  // And so are the games and the unmatched files of the JSON reports.
  const auto games_and_files = [](const std::string& json) {
    std::vector<std::string> out;
    bool in_unmatched = false;
    for (std::string line : lines_of(json)) {
      line.erase(0, line.find_first_not_of(' '));
      if (line.rfind("\"unmatched\": [", 0) == 0) {
        in_unmatched = true;
        continue;
      }
      if (line.rfind("\"unreadable\"", 0) == 0) break;
      if (line.rfind("{\"name\": \"G", 0) == 0 || (in_unmatched && line.front() == '"')) {
        if (line.back() == ',') line.pop_back();
        // The collection run also says which digest found each rom.
        for (std::size_t at; (at = line.find(", \"by\": \"sha1\"")) != std::string::npos;)
          line.erase(at, 14);
        out.push_back(line);
      }
    }
    return out;
  };
  const auto one = games_and_files(test::read_file(root / "one.json"));
  EXPECT_EQ(one.size(), 5u);  // two games, three files
  EXPECT_EQ(games_and_files(test::read_file(root / "many.json")), one);
}

TEST_F(Collection, RefusalsAndFailuresAreToldBeforeAnythingIsRead) {
  write_file(root / "in-the-way", "a file");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err_start;
  };
  const std::vector<Case> cases = {
      {{"-dat", "dats/a/one.dat", "-dats", "dats", "-input", "in"},
       101,
       "Give one of -dat and -dats, not both.\n"},
      {{"-dats", "dats/b/bad.dat", "-input", "in"},
       1,
       // A path given is shown as given.
       "Warning: " + platform::quote_path("dats/b/bad.dat") + ": XML: Error"},
      {{"-dats", "no-such-pack", "-input", "in"}, 1, "Error: Os {"},
      // A folder without catalogues: told before the (missing) input is scanned.
      {{"-dats", "in", "-input", "no-such-input"}, 1, "Error: no catalogue could be read from "},
      // The catalogues being read on their threads do not hold up the scan's failure.
      {{"-dats", "dats", "-input", "no-such-input", "-jobs", "4"}, 1, "Error: Os {"},
      // Report targets by the rules of -dat, and no fixdat folder the next run would
      // search for catalogues.
      {{"-dats", "dats", "-input", "in", "-json", native("in/report.json")},
       1,
       "Error: Error { kind: InvalidInput"},
      {{"-dats", "dats", "-input", "in", "-fixdat", native("dats/fix")},
       1,
       "Error: Error { kind: InvalidInput, message: \"-fixdat lies inside the -dats folder"},
      // The output folder is checked first: the missing input is never reached.
      {{"-dats", "dats", "-input", "no-such-input", "-output", "in-the-way/out"}, 1, "Error: Os {"},
  };
  for (const Case& c : cases) {
    const auto result = run_program(c.args, root.path());
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[1];
    EXPECT_EQ(result.out, "") << c.args[1];
    EXPECT_EQ(result.err.rfind(c.err_start, 0), 0u) << result.err;
  }
  const auto none = run_program({"-dats", "dats/b/bad.dat", "-input", "in"}, root.path());
  EXPECT_NE(none.err.find("\nError: no catalogue could be read from " +
                          platform::quote_path("dats/b/bad.dat")),
            std::string::npos);
  const auto blocked = run_program(
      {"-dats", "dats", "-input", "no-such-input", "-output", "in-the-way/out"}, root.path());
  EXPECT_EQ(blocked.err.find("NotFound"), std::string::npos) << blocked.err;
}

TEST_F(Collection, AnUnreadableFileIsWarnedOfListedAndLeftOut) {
  test::Unreadable unreadable;
  if (!unreadable.make(root / "in/sub/locked.bin", 1)) GTEST_SKIP() << "no unreadable file here";
  const auto result = run({"-json", "report.json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("Warning: " + quoted("in/sub/locked.bin") + ": "), std::string::npos)
      << result.err;
  EXPECT_NE(result.out.find("Found 4 complete games, 1 incomplete games, and 1 unmatched files."),
            std::string::npos);
  const std::string json = test::read_file(root / "report.json");
  const std::size_t listed = json.find("\"unreadable\": [\n    {\"path\": ");
  ASSERT_NE(listed, std::string::npos) << json;
  EXPECT_NE(json.find("locked.bin\", \"error\": \"", listed), std::string::npos) << json;
}

}  // namespace
}  // namespace romaudit
