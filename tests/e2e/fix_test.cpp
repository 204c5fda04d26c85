// Runs that fix a collection: -dry-run, -move and -clean, alone and together, and the
// refusals; whatever they do, every file is afterwards at its old place, at its new
// place or in the clean folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

namespace fs = std::filesystem;
using test::fs_path;
using test::run_program;
using test::TempDir;
using test::write_file;

const std::string kAlpha = "alphaalphaalphaalpha";
const std::string kBravo = "bravobravobravobravo";
const std::string kCharlie = "charliecharliecharlie";
const std::string kDelta = "deltadeltadeltadelta";
const std::string kJunk = "junkjunkjunkjunkjunk";

std::string rom(const std::string& name, const std::string& bytes) {
  return test::dat_rom(name, bytes);
}
std::string game(const std::string& name, const std::string& roms) {
  return test::dat_game(name, roms);
}
using test::datafile;
using test::named_datafile;

// Every file below the folder, by its path relative to it ('/' separated), with its
// bytes; folders as "<path>/" with no bytes.
std::map<std::string, std::string> tree(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(fs_path(dir))) return files;
  for (const auto& entry : fs::recursive_directory_iterator(fs_path(dir))) {
    const std::string relative = fs::relative(entry.path(), fs_path(dir)).generic_string();
    if (entry.is_directory())
      files[relative + "/"] = "";
    else
      files[relative] = test::read_file(test::utf8_path(entry.path()));
  }
  return files;
}

// The contents over several folders, each as often as it occurs.
std::multiset<std::string> contents(const std::vector<std::string>& dirs) {
  std::multiset<std::string> all;
  for (const std::string& dir : dirs)
    for (const auto& [path, bytes] : tree(dir))
      if (path.back() != '/' && path != "romaudit-clean.json") all.insert(bytes);
  return all;
}

std::string q(const std::string& path) {
  return platform::quote_path(path);
}
std::string p(const std::string& path) {
  std::string native = path;
  for (char& c : native)
    if (c == '/') c = test::kWindows ? '\\' : '/';
  return native;
}

// A path as a JSON string's contents (backslashes doubled).
std::string json(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// What a run printed after "Copying Files": the steps of a dry run.
std::string after_copying(const std::string& out) {
  const std::size_t at = out.find("Copying Files\n");
  return at == std::string::npos ? "<none>" : out.substr(at + 14);
}

class Fix : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir / "set.dat", datafile(game("A", rom("a.bin", kAlpha)) +
                                         game("Pair", rom("b.bin", kBravo) + rom("d.bin", kDelta)) +
                                         game("C", rom("c.bin", kCharlie))));
    fs::create_directories(fs_path(dir / "in"));
    write_file(dir / "in/wrong_a.bin", kAlpha);
    write_file(dir / "in/b.bin", kBravo);
    write_file(dir / "in/c_wrong.bin", kCharlie);
    write_file(dir / "in/junk.bin", kJunk);
  }
  test::RunResult run(std::vector<std::string> extra) {
    std::vector<std::string> args = {"-dat", "set.dat", "-input", "in"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(args, dir.path());
  }

  TempDir dir;
};

TEST_F(Fix, EachOptionWithoutOutputIsRefusedAsACommandLineError) {
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"-move"}, {"-dry-run"}, {"-clean", "cl"}, {"-move", "false"}}) {
    const auto result = run(extra);
    EXPECT_EQ(result.exit_code, 101) << extra[0];
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("The " + extra[0] + " option needs -output.\nromaudit "))
        << result.err;
  }
  EXPECT_FALSE(fs::exists(fs_path(dir / "cl")));

  // The same over a collection's catalogues.
  const auto collection = run_program({"-dats", "set.dat", "-input", "in", "-move"}, dir.path());
  EXPECT_EQ(collection.exit_code, 101);
  EXPECT_TRUE(collection.err.starts_with("The -move option needs -output.\nromaudit "))
      << collection.err;
}

TEST_F(Fix, TheCleanFolderMayNotBeTheInputOrOutputFolderNorInsideThem) {
  fs::create_directories(fs_path(dir / "out"));
  for (const auto& [output, clean] :
       std::vector<std::pair<std::string, std::string>>{{"out", "in"},
                                                        {"out", "in/sub"},
                                                        {"out", "out"},
                                                        {"out", "./out/../out/deep/er"},
                                                        {"in", "in/../in"},
                                                        {"fresh", "fresh/x"}}) {
    const auto result = run({"-output", output, "-move", "-clean", clean});
    EXPECT_EQ(result.exit_code, 101) << output << " " << clean;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("The -clean folder " + q(clean) + " is the"), std::string::npos)
        << result.err;
  }
  // With -dats, neither in the folder searched for catalogues: the next run would read
  // the clean's records as catalogues.
  fs::create_directories(fs_path(dir / "dats"));
  write_file(dir / "dats/set.dat", test::read_file(dir / "set.dat"));
  for (const std::string clean : {"dats", "dats/aside"}) {
    const auto result = run_program(
        {"-dats", "dats", "-input", "in", "-output", "out", "-move", "-clean", clean}, dir.path());
    EXPECT_EQ(result.exit_code, 101) << clean;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("The -clean folder " + q(clean) +
                                       " is the -dats folder or inside it.\n"))
        << result.err;
  }
  EXPECT_EQ(tree(dir / "in").size(), 4u);
  EXPECT_FALSE(fs::exists(fs_path(dir / "fresh")));
  EXPECT_FALSE(fs::exists(fs_path(dir / "dats/aside")));
}

// Two catalogues that share a rom (and two games of one of them), fixed in place: one plan
// over both folders, the shared source copied to its first places and moved to its last,
// one clean of the whole folder.
TEST(FixCollection, ACollectionFixedInPlaceMovesSharedRomsOnceAndCleansEveryFolder) {
  TempDir dir;
  const std::string kSigma = "sigmasigmasigmasigma";
  fs::create_directories(fs_path(dir / "dats"));
  write_file(dir / "dats/one.dat",
             named_datafile("One", game("A", rom("a.bin", kAlpha) + rom("s.bin", kSigma)) +
                                       game("S", rom("s.bin", kSigma))));
  write_file(dir / "dats/two.dat",
             named_datafile("Two", game("B", rom("b.bin", kBravo) + rom("s.bin", kSigma))));
  fs::create_directories(fs_path(dir / "in/Two/Old"));
  write_file(dir / "in/wrong_a.bin", kAlpha);
  write_file(dir / "in/b.bin", kBravo);
  write_file(dir / "in/shared.bin", kSigma);
  write_file(dir / "in/junk.bin", kJunk);
  write_file(dir / "in/Two/Old/notes.txt", "notes");
  const auto before = tree(dir.path());
  const std::vector<std::string> args = {"-dats", "dats",  "-input", "in", "-output",
                                         "in",    "-move", "-clean", "cl"};
  const auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = args;
    all.insert(all.end(), extra.begin(), extra.end());
    return run_program(all, dir.path());
  };

  const auto dry = run({"-dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.err, "");
  const std::string listing = dry.out.substr(dry.out.find("Copying Files\n") + 14);
  EXPECT_EQ(listing, "Move " + q(p("in/wrong_a.bin")) + " to " + q(p("in/One/A/a.bin")) + "\n" +
                         "Copy " + q(p("in/shared.bin")) + " to " + q(p("in/One/A/s.bin")) + "\n" +
                         "Copy " + q(p("in/shared.bin")) + " to " + q(p("in/One/s.bin")) + "\n" +
                         "Move " + q(p("in/b.bin")) + " to " + q(p("in/Two/B/b.bin")) + "\n" +
                         "Move " + q(p("in/shared.bin")) + " to " + q(p("in/Two/B/s.bin")) + "\n" +
                         "Clean " + q(p("in/junk.bin")) + " to " + q(p("cl/junk.bin")) + "\n" +
                         "Clean " + q(p("in/Two/Old/notes.txt")) + " to " +
                         q(p("cl/Two/Old/notes.txt")) + "\n" + "Clean " + q(p("in/Two/Old")) +
                         " to " + q(p("cl/Two/Old")) + "\n");
  EXPECT_EQ(tree(dir.path()), before);

  const auto fixed = run({});
  EXPECT_EQ(fixed.exit_code, 0) << fixed.err;
  EXPECT_EQ(fixed.err, "");
  EXPECT_EQ(tree(dir / "in"), (std::map<std::string, std::string>{{"One/", ""},
                                                                  {"One/A/", ""},
                                                                  {"One/A/a.bin", kAlpha},
                                                                  {"One/A/s.bin", kSigma},
                                                                  {"One/s.bin", kSigma},
                                                                  {"Two/", ""},
                                                                  {"Two/B/", ""},
                                                                  {"Two/B/b.bin", kBravo},
                                                                  {"Two/B/s.bin", kSigma}}));
  // Every content is still there; the shared one twice more, for its other places.
  std::multiset<std::string> now;
  for (const auto& [path, bytes] : before)
    if (path.starts_with("in/") && path.back() != '/') now.insert(bytes);
  now.insert(kSigma);
  now.insert(kSigma);
  EXPECT_EQ(contents({dir / "in", dir / "cl"}), now);
  EXPECT_EQ(tree(dir / "cl").size(), 5u);  // junk.bin, Two/, Two/Old/, notes.txt, the record

  // Nothing left to do, even looking below the catalogue folders.
  const auto again = run({"-dry-run", "-recursive"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out.substr(again.out.find("Copying Files\n") + 14), "");
}

// New files added to a collection that holds another catalogue's earlier copies: that
// catalogue, though this run finds nothing of it, keeps its folder, judged by its own roms
// (its game folders too): its correct roms stay and only its strays go.
TEST(FixCollection, ACatalogueThisRunFindsNothingOfKeepsItsFolder) {
  TempDir dir;
  fs::create_directories(fs_path(dir / "dats"));
  write_file(dir / "dats/one.dat", named_datafile("One", game("A", rom("a.bin", kAlpha))));
  write_file(dir / "dats/two.dat",
             named_datafile("Two", game("B", rom("b.bin", kBravo) + rom("c.bin", kCharlie))));
  fs::create_directories(fs_path(dir / "new"));
  fs::create_directories(fs_path(dir / "roms/Two/B"));
  write_file(dir / "new/a.bin", kAlpha);
  write_file(dir / "roms/Two/B/b.bin", kBravo);
  write_file(dir / "roms/Two/B/c_wrong.bin", kCharlie);
  write_file(dir / "roms/Two/notes.txt", "notes");
  const auto before = tree(dir.path());
  const std::vector<std::string> args = {"-dats", "dats",  "-input", "new",  "-output",
                                         "roms",  "-move", "-clean", "aside"};
  auto dry_args = args;
  dry_args.push_back("-dry-run");

  const auto dry = run_program(dry_args, dir.path());
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.err, "");
  std::istringstream listing(after_copying(dry.out));
  std::set<std::string> lines;
  for (std::string line; std::getline(listing, line);) lines.insert(line);
  EXPECT_EQ(lines, (std::set<std::string>{
                       "Move " + q(p("new/a.bin")) + " to " + q(p("roms/One/a.bin")),
                       "Clean " + q(p("roms/Two/B/c_wrong.bin")) + " to " +
                           q(p("aside/Two/B/c_wrong.bin")),
                       "Clean " + q(p("roms/Two/notes.txt")) + " to " + q(p("aside/Two/notes.txt")),
                   }));
  EXPECT_EQ(tree(dir.path()), before);

  const auto fixed = run_program(args, dir.path());
  EXPECT_EQ(fixed.exit_code, 0) << fixed.err;
  EXPECT_EQ(fixed.err, "");
  EXPECT_EQ(tree(dir / "roms"), (std::map<std::string, std::string>{{"One/", ""},
                                                                    {"One/a.bin", kAlpha},
                                                                    {"Two/", ""},
                                                                    {"Two/B/", ""},
                                                                    {"Two/B/b.bin", kBravo}}));
  // Told by Two's roms: the misnamed one is one of them.
  const std::string record = test::read_file(dir / "aside/romaudit-clean.json");
  EXPECT_NE(
      record.find("c_wrong.bin\", \"size\": 21, \"sha1\": \"" + test::sha1_hex(kCharlie) + "\""),
      std::string::npos)
      << record;
  EXPECT_NE(record.find("\"reason\": \"wrong name\"}"), std::string::npos) << record;
  EXPECT_NE(record.find("\"reason\": \"unmatched\"}"), std::string::npos) << record;
}

// Two catalogues of one name: each in a folder of its file name from the first run on,
// whichever of them the run finds anything of, and nothing written for the other.
TEST(FixCollection, ACataloguesFolderDoesNotDependOnWhatTheRunFinds) {
  TempDir dir;
  fs::create_directories(fs_path(dir / "dats"));
  write_file(dir / "dats/x.dat", named_datafile("Same", game("X", rom("x.bin", kAlpha))));
  write_file(dir / "dats/y.dat", named_datafile("Same", game("Y", rom("y.bin", kBravo))));
  fs::create_directories(fs_path(dir / "in"));
  write_file(dir / "in/a.bin", kAlpha);
  const auto first = run_program({"-dats", "dats", "-input", "in", "-output", "out"}, dir.path());
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(tree(dir / "out"),
            (std::map<std::string, std::string>{{"x.dat/", ""}, {"x.dat/x.bin", kAlpha}}));

  // Once the other is found too, the first one's copies are where they belong.
  write_file(dir / "in/b.bin", kBravo);
  const auto second = run_program(
      {"-dats", "dats", "-input", "in", "-output", "out", "-clean", "aside"}, dir.path());
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(tree(dir / "out"),
            (std::map<std::string, std::string>{
                {"x.dat/", ""}, {"x.dat/x.bin", kAlpha}, {"y.dat/", ""}, {"y.dat/y.bin", kBravo}}));
  EXPECT_FALSE(fs::exists(fs_path(dir / "aside")));
}

TEST_F(Fix, DryRunListsTheStepsInOrderAndChangesNothing) {
  fs::create_directories(fs_path(dir / "out/Stale"));
  write_file(dir / "out/a.bin", kJunk);  // at a rom's place, not its rom
  write_file(dir / "out/Stale/notes.txt", "notes");
  const auto before = tree(dir.path());
  const auto plain = run({});
  const auto result = run({"-output", "out", "-move", "-clean", "cl", "-dry-run"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  // Everything up to the copy is the plain run's.
  EXPECT_EQ(test::mask_timing(result.out.substr(0, result.out.find("Copying Files\n"))),
            test::mask_timing(plain.out));
  // The wrong file at a.bin's place goes aside first, as the run would do it.
  EXPECT_EQ(after_copying(result.out),
            "Clean " + q(p("out/a.bin")) + " to " + q(p("cl/a.bin")) + "\n" + "Move " +
                q(p("in/wrong_a.bin")) + " to " + q(p("out/a.bin")) + "\n" + "Move " +
                q(p("in/b.bin")) + " to " + q(p("out/Pair/b.bin")) + "\n" + "Move " +
                q(p("in/c_wrong.bin")) + " to " + q(p("out/c.bin")) + "\n" + "Clean " +
                q(p("out/Stale/notes.txt")) + " to " + q(p("cl/Stale/notes.txt")) + "\n" +
                "Clean " + q(p("out/Stale")) + " to " + q(p("cl/Stale")) + "\n");
  EXPECT_EQ(tree(dir.path()), before);

  const auto copy = run({"-output", "out", "-dry-run"});
  EXPECT_EQ(after_copying(copy.out),
            "Copy " + q(p("in/wrong_a.bin")) + " to " + q(p("out/a.bin")) + "\n" + "Copy " +
                q(p("in/b.bin")) + " to " + q(p("out/Pair/b.bin")) + "\n" + "Copy " +
                q(p("in/c_wrong.bin")) + " to " + q(p("out/c.bin")) + "\n");
  EXPECT_EQ(tree(dir.path()), before);
}

TEST_F(Fix, MoveTakesEachFoundFileToItsPlaceAndLeavesTheRest) {
  const auto result = run({"-output", "out", "-move"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(after_copying(result.out), "");
  EXPECT_EQ(tree(dir / "in"), (std::map<std::string, std::string>{{"junk.bin", kJunk}}));
  EXPECT_EQ(tree(dir / "out"),
            (std::map<std::string, std::string>{
                {"a.bin", kAlpha}, {"c.bin", kCharlie}, {"Pair/", ""}, {"Pair/b.bin", kBravo}}));
}

TEST_F(Fix, MoveIntoTheInputFolderRenamesInPlaceAndCleanTakesTheUnmatched) {
  const auto result = run({"-output", "in", "-move", "-clean", "cl"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(tree(dir / "in"),
            (std::map<std::string, std::string>{
                {"a.bin", kAlpha}, {"c.bin", kCharlie}, {"Pair/", ""}, {"Pair/b.bin", kBravo}}));
  const auto cleaned = tree(dir / "cl");
  EXPECT_EQ(cleaned.size(), 2u);
  EXPECT_EQ(cleaned.at("junk.bin"), kJunk);
  const std::string record = cleaned.at("romaudit-clean.json");
  EXPECT_TRUE(record.starts_with("{\"path\": \"" + json(p("in/junk.bin")) + "\", \"moved_to\": \"" +
                                 json(p("cl/junk.bin")) + "\", \"size\": 20, \"sha1\": \"" +
                                 test::sha1_hex(kJunk) + "\", \"time\": \""))
      << record;
  EXPECT_TRUE(record.ends_with("Z\", \"reason\": \"unmatched\"}\n")) << record;

  // A second run finds nothing to do.
  const auto again = run({"-output", "in", "-move", "-clean", "cl", "-dry-run"});
  EXPECT_EQ(after_copying(again.out), "");
}

TEST_F(Fix, CleanKeepsGoodEarlierCopiesAndMovesWrongOnesStraysAndEmptyFolders) {
  fs::create_directories(fs_path(dir / "out/Pair"));
  fs::create_directories(fs_path(dir / "out/Old/Deeper"));
  write_file(dir / "out/Pair/b.bin", kBravo);        // a good earlier copy
  write_file(dir / "out/Pair/d.bin", kJunk);         // wrong bytes at a rom's place
  write_file(dir / "out/c.bin", kJunk);              // ... which this run's copy replaces
  write_file(dir / "out/Pair/extra.bin", kCharlie);  // a rom's bytes at no place of its
  write_file(dir / "out/Old/Deeper/x.txt", "x");
  fs::create_directories(fs_path(dir / "cl"));
  write_file(dir / "cl/x.txt", "an earlier clean");
  const auto before = contents({dir / "in", dir / "out", dir / "cl"});

  // A copy: the plain copy's files, and the clean around them.
  const auto result = run({"-output", "out", "-clean", "cl"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(tree(dir / "out"),
            (std::map<std::string, std::string>{
                {"a.bin", kAlpha}, {"c.bin", kCharlie}, {"Pair/", ""}, {"Pair/b.bin", kBravo}}));
  auto cleaned = tree(dir / "cl");
  EXPECT_EQ(cleaned.at("Pair/d.bin"), kJunk);
  EXPECT_EQ(cleaned.at("c.bin"), kJunk);
  EXPECT_EQ(cleaned.at("Pair/extra.bin"), kCharlie);
  EXPECT_EQ(cleaned.at("Old/Deeper/x.txt"), "x");
  EXPECT_EQ(cleaned.at("x.txt"), "an earlier clean");
  const std::string record = cleaned.at("romaudit-clean.json");
  for (const char* reason :
       {"\"replaced by its rom\"", "\"not the rom of its name\"", "\"duplicate\"", "\"unmatched\""})
    EXPECT_NE(record.find(reason), std::string::npos) << reason << "\n" << record;
  EXPECT_FALSE(fs::exists(fs_path(dir / "out/Old")));
  // Copies add to what there was; nothing went missing.
  auto after = contents({dir / "in", dir / "out", dir / "cl"});
  for (const std::string& bytes : before) {
    auto found = after.find(bytes);
    ASSERT_NE(found, after.end()) << bytes;
    after.erase(found);
  }

  // The record is appended to, never rewritten; a taken name gets a number.
  fs::create_directories(fs_path(dir / "out/Old/Deeper"));
  write_file(dir / "out/Old/Deeper/x.txt", "x again");
  const auto second = run({"-output", "out", "-clean", "cl"});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  cleaned = tree(dir / "cl");
  EXPECT_EQ(cleaned.at("Old/Deeper/x (2).txt"), "x again");
  EXPECT_TRUE(cleaned.at("romaudit-clean.json").starts_with(record));
  EXPECT_GT(cleaned.at("romaudit-clean.json").size(), record.size());
}

// The catalogue the run reads stays where it is, however its path is spelt, and so does
// the folder holding it: the next run must find it again. Every other stray still goes.
TEST(FixCatalogues, CleanLeavesTheDatItReadsInTheOutputFolder) {
  // How the -dat option spells it, and where it is below "in".
  std::vector<std::pair<std::string, std::string>> cases = {
      {"in/set.dat", "set.dat"}, {"in/Meta/set.dat", "Meta/set.dat"}, {"./in//set.dat", "set.dat"}};
  if (test::kWindows) cases.emplace_back("IN/META/SET.DAT", "Meta/set.dat");
  for (const auto& [spelling, dat] : cases) {
    TempDir dir;
    const std::string catalogue = datafile(game("A", rom("a.bin", kAlpha)));
    fs::create_directories(fs_path(dir / ("in/" + dat)).parent_path());
    write_file(dir / ("in/" + dat), catalogue);
    write_file(dir / "in/wrong_a.bin", kAlpha);
    write_file(dir / "in/junk.bin", kJunk);
    const std::vector<std::string> args = {"-dat", spelling, "-input", "in", "-output",
                                           "in",   "-move",  "-clean", "cl"};
    auto dry_args = args;
    dry_args.push_back("-dry-run");

    const auto dry = run_program(dry_args, dir.path());
    EXPECT_EQ(dry.exit_code, 0) << spelling << dry.err;
    EXPECT_EQ(after_copying(dry.out), "Rename " + q(p("in/wrong_a.bin")) + " to " +
                                          q(p("in/a.bin")) + "\n" + "Clean " + q(p("in/junk.bin")) +
                                          " to " + q(p("cl/junk.bin")) + "\n")
        << spelling;

    const auto fixed = run_program(args, dir.path());
    EXPECT_EQ(fixed.exit_code, 0) << spelling << fixed.err;
    EXPECT_EQ(fixed.err, "");
    std::map<std::string, std::string> expected = {{"a.bin", kAlpha}, {dat, catalogue}};
    if (dat.starts_with("Meta/")) expected["Meta/"] = "";
    EXPECT_EQ(tree(dir / "in"), expected) << spelling;
    EXPECT_EQ(test::names_in(dir / "cl"),
              (std::set<std::string>{"junk.bin", "romaudit-clean.json"}))
        << spelling;

    const auto again = run_program(dry_args, dir.path());
    EXPECT_EQ(again.exit_code, 0) << spelling << again.err;
    EXPECT_EQ(after_copying(again.out), "") << spelling;
  }
}

// A link in the output folder that the -dat path goes through stays, or the next run
// would not find its catalogue.
TEST(FixCatalogues, CleanLeavesALinkOnTheWayToTheDat) {
  if (test::kWindows) GTEST_SKIP() << "links to folders: POSIX only";
  TempDir dir;
  fs::create_directories(fs_path(dir / "dats"));
  fs::create_directories(fs_path(dir / "in"));
  write_file(dir / "dats/set.dat", datafile(game("A", rom("a.bin", kAlpha))));
  fs::create_directory_symlink(fs_path(dir / "dats"), fs_path(dir / "in/dats"));
  write_file(dir / "in/junk.bin", kJunk);
  const auto result = run_program(
      {"-dat", "in/dats/set.dat", "-input", "in", "-output", "in", "-move", "-clean", "cl"},
      dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(fs::is_symlink(fs_path(dir / "in/dats")));
  EXPECT_EQ(test::names_in(dir / "cl"), (std::set<std::string>{"junk.bin", "romaudit-clean.json"}));
}

// Even at a rom's place, the catalogue is not moved aside for the rom.
TEST(FixCatalogues, ACatalogueAtARomsPlaceIsNotReplaced) {
  TempDir dir;
  const std::string catalogue = datafile(game("A", rom("set.dat", kAlpha)));
  fs::create_directories(fs_path(dir / "in"));
  fs::create_directories(fs_path(dir / "out"));
  write_file(dir / "out/set.dat", catalogue);
  write_file(dir / "in/wrong.bin", kAlpha);
  const auto result = run_program(
      {"-dat", "out/set.dat", "-input", "in", "-output", "out", "-move", "-clean", "cl"},
      dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "Warning: " + q(p("out/set.dat")) +
                            ": not replaced: this run reads its catalogues from it\n");
  EXPECT_EQ(test::read_file(dir / "out/set.dat"), catalogue);
  EXPECT_EQ(test::read_file(dir / "in/wrong.bin"), kAlpha);
  EXPECT_FALSE(fs::exists(fs_path(dir / "cl/set.dat")));
}

// The same for -dats: a catalogue file, a zip of them or a folder of them inside the
// output folder stays whole (a folder with whatever else it holds), and with the output
// folder itself searched, every catalogue file found there stays.
TEST(FixCatalogues, CleanLeavesTheCataloguesOfACollectionInTheOutputFolder) {
  const std::string one = named_datafile("One", game("A", rom("a.bin", kAlpha)));
  const std::string two = named_datafile("Two", game("B", rom("b.bin", kBravo)));
  struct Case {
    std::string dats;
    std::map<std::string, std::string> catalogues;  // below "in", as written
  };
  const std::vector<Case> cases = {
      {"in/one.dat", {{"one.dat", one}}},
      {"in/pack.zip", {{"pack.zip", test::stored_zip({{"one.dat", one}, {"two.dat", two}})}}},
      {"in/Dats", {{"Dats/one.dat", one}, {"Dats/Old/two.dat", two}, {"Dats/notes.txt", "notes"}}},
      {"in", {{"one.dat", one}, {"Meta/two.dat", two}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories(fs_path(dir / "in"));
    for (const auto& [path, bytes] : c.catalogues) {
      fs::create_directories(fs_path(dir / ("in/" + path)).parent_path());
      write_file(dir / ("in/" + path), bytes);
    }
    write_file(dir / "in/wrong_a.bin", kAlpha);
    write_file(dir / "in/junk.bin", kJunk);
    const std::vector<std::string> args = {"-dats", c.dats,  "-input", "in", "-output",
                                           "in",    "-move", "-clean", "cl"};
    auto dry_args = args;
    dry_args.push_back("-dry-run");

    const auto dry = run_program(dry_args, dir.path());
    EXPECT_EQ(dry.exit_code, 0) << c.dats << dry.err;
    const std::string listing = after_copying(dry.out);
    EXPECT_TRUE(listing.starts_with("Move " + q(p("in/wrong_a.bin")) + " to ")) << listing;
    EXPECT_TRUE(
        listing.ends_with("\nClean " + q(p("in/junk.bin")) + " to " + q(p("cl/junk.bin")) + "\n"))
        << c.dats << "\n"
        << listing;
    EXPECT_EQ(listing.find("Clean "), listing.rfind("Clean ")) << c.dats << "\n" << listing;

    const auto fixed = run_program(args, dir.path());
    EXPECT_EQ(fixed.exit_code, 0) << c.dats << fixed.err;
    EXPECT_EQ(fixed.err, "");
    for (const auto& [path, bytes] : c.catalogues)
      EXPECT_EQ(test::read_file(dir / ("in/" + path)), bytes) << c.dats << " " << path;
    EXPECT_EQ(test::names_in(dir / "cl"),
              (std::set<std::string>{"junk.bin", "romaudit-clean.json"}))
        << c.dats;

    // Nothing left to do, looking below the catalogue folders too.
    dry_args.push_back("-recursive");
    const auto again = run_program(dry_args, dir.path());
    EXPECT_EQ(again.exit_code, 0) << c.dats << again.err;
    EXPECT_EQ(after_copying(again.out), "") << c.dats;
  }
}

TEST_F(Fix, MoveNeverReplacesWhatIsAtARomsPlace) {
  fs::create_directories(fs_path(dir / "out"));
  write_file(dir / "out/a.bin", kJunk);
  write_file(dir / "out/c.bin", kCharlie);  // already the rom

  const auto result = run({"-output", "out", "-move"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "Warning: " + q(p("out/a.bin")) +
                            ": not replaced: it is not the rom of its name (-clean moves it "
                            "aside)\n");
  EXPECT_EQ(test::read_file(dir / "out/a.bin"), kJunk);
  EXPECT_EQ(test::read_file(dir / "in/wrong_a.bin"), kAlpha);
  // The place holds its rom already: the source stays.
  EXPECT_EQ(test::read_file(dir / "in/c_wrong.bin"), kCharlie);

  const auto cleaning = run({"-output", "out", "-move", "-clean", "cl"});
  EXPECT_EQ(cleaning.exit_code, 0);
  EXPECT_EQ(cleaning.err, "");
  EXPECT_EQ(test::read_file(dir / "out/a.bin"), kAlpha);
  EXPECT_EQ(test::read_file(dir / "cl/a.bin"), kJunk);
  EXPECT_FALSE(fs::exists(fs_path(dir / "in/wrong_a.bin")));
}

TEST_F(Fix, ALeftoverOfAKilledMoveIsFinishedOrCleanedByTheNextRun) {
  fs::create_directories(fs_path(dir / "out/Pair"));
  // Killed between the two renames of a.bin's move and of b.bin's (the name carries the
  // FNV-1a hash of the destination's name); one that matches no place; a copy that was
  // being written.
  write_file(dir / "out/.romaudit-move-07474cb513e07aa3-0000000000000001.tmp", kAlpha);  // a.bin
  write_file(dir / "out/Pair/.romaudit-move-7c2b30a5b00e378a-0000000000000002.tmp", kJunk);
  write_file(dir / "out/.romaudit-0123456789abcdef.tmp", "half a co");
  fs::remove(fs_path(dir / "in/wrong_a.bin"));

  const auto dry = run({"-output", "out", "-move", "-clean", "cl", "-dry-run"});
  EXPECT_NE(after_copying(dry.out).find(
                "Rename " + q(p("out/.romaudit-move-07474cb513e07aa3-0000000000000001.tmp")) +
                " to " + q(p("out/a.bin")) + "\n"),
            std::string::npos)
      << dry.out;

  const auto result = run({"-output", "out", "-move", "-clean", "cl"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(test::read_file(dir / "out/a.bin"), kAlpha);
  EXPECT_EQ(test::read_file(dir / "cl/Pair/.romaudit-move-7c2b30a5b00e378a-0000000000000002.tmp"),
            kJunk);
  EXPECT_EQ(test::read_file(dir / "cl/.romaudit-0123456789abcdef.tmp"), "half a co");
  EXPECT_NE(test::read_file(dir / "cl/romaudit-clean.json").find("left by an interrupted move"),
            std::string::npos);
}

// With `catalogues` above one, the games are split over that many catalogues of a -dats
// folder: one plan over all their folders.
void kill_moves_and_finish(int files, int rounds, int catalogues) {
  TempDir dir;
  fs::create_directories(fs_path(dir / "in"));
  // A few thousand misnamed files, some of games with folders of their own, a few large
  // enough that a kill lands in the middle of their digest.
  const int kFiles = files;
  const int kRounds = rounds;
  std::vector<std::string> games(static_cast<std::size_t>(catalogues));
  std::size_t next = 0;
  for (int i = 0; i < kFiles; i += 3) {
    std::string roms;
    for (int k = i; k < i + 3; ++k) {
      std::string bytes = test::numbered("content of rom ", k);
      if (k % 500 == 0) bytes += std::string(4u << 20, static_cast<char>('a' + k % 26));
      write_file(dir / test::numbered("in/misnamed-", k), bytes);
      roms += rom(test::numbered("rom-", k) + ".bin", bytes);
      if (i % 2 == 0) {
        games[next++ % games.size()] += game(test::numbered("single-", k), roms);
        roms.clear();
      }
    }
    if (!roms.empty()) games[next++ % games.size()] += game(test::numbered("folder-", i), roms);
  }
  std::vector<std::string> args = {"-input", "in", "-output", "out", "-move"};
  if (catalogues == 1) {
    write_file(dir / "set.dat", datafile(games[0]));
    args.insert(args.begin(), {"-dat", "set.dat"});
  } else {
    fs::create_directories(fs_path(dir / "dats"));
    for (std::size_t c = 0; c < games.size(); ++c)
      write_file(dir / (test::numbered("dats/set-", static_cast<int>(c)) + ".dat"),
                 datafile(games[c]));
    args.insert(args.begin(), {"-dats", "dats"});
  }
  const std::multiset<std::string> before = contents({dir / "in"});

  std::mt19937 random(20261231);
  std::uniform_int_distribution<int> delay_ms(test::kWindows ? 500 : 0,
                                              test::kWindows ? 4000 : 900);
  for (int round = 0; round < kRounds; ++round) {
    {
      test::StartedProgram program(args, dir.path());
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
      program.kill();
    }
    ASSERT_EQ(contents({dir / "in", dir / "out"}), before) << "round " << round;
  }

  const auto finished = run_program(args, dir.path());
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_EQ(finished.err, "");
  EXPECT_EQ(test::names_in(dir / "in"), std::set<std::string>{});
  EXPECT_EQ(contents({dir / "out"}), before);
  for (const auto& [path, bytes] : tree(dir / "out"))
    EXPECT_EQ(path.find(".romaudit-"), std::string::npos) << path;
}

TEST(FixKilled, AMoveKilledAtRandomMomentsLosesNothingAndARerunFinishesIt) {
  // Under Wine every start takes a second or more: fewer files and rounds, later kills.
  kill_moves_and_finish(test::kWindows ? 600 : 3000, test::kWindows ? 8 : 25, 1);
}

TEST(FixKilled, ACollectionsMoveKilledLosesNothingAndARerunFinishesIt) {
  kill_moves_and_finish(test::kWindows ? 300 : 900, test::kWindows ? 4 : 8, 2);
}

TEST(FixAcrossVolumes, AMoveAndACleanToAnotherVolumeCopyFlushAndOnlyThenRemove) {
  TempDir dir;
  const test::OtherVolumeDir other(dir);
  if (other.path().empty()) GTEST_SKIP() << other.reason();
  write_file(dir / "set.dat", datafile(game("A", rom("a.bin", kAlpha))));
  fs::create_directories(fs_path(other / "in"));
  write_file(other / "in/wrong.bin", kAlpha);
  fs::create_directories(fs_path(dir / "out"));
  write_file(dir / "out/stray.bin", kJunk);

  const auto result = run_program({"-dat", "set.dat", "-input", other / "in", "-output", "out",
                                   "-move", "-clean", other / "clean"},
                                  dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(test::read_file(dir / "out/a.bin"), kAlpha);
  EXPECT_FALSE(test::exists(other / "in/wrong.bin"));
  EXPECT_EQ(test::read_file(other / "clean/stray.bin"), kJunk);
  EXPECT_FALSE(test::exists(dir / "out/stray.bin"));
  EXPECT_EQ(test::names_in(dir / "out"), std::set<std::string>{"a.bin"});
  EXPECT_EQ(test::names_in(other / "in"), std::set<std::string>{});
}

}  // namespace
}  // namespace romaudit
