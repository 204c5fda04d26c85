// Runs with -output end to end: the tree the program leaves behind, its exit status
// and the error line after "Copying Files".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/support.hpp"

namespace romaudit {
namespace {

namespace fs = std::filesystem;

using test::kWindows;

// Rom contents (over 16 bytes, so no header question arises) and their SHA-1.
struct Content {
  std::string bytes;
  // A view of a string literal, so it stays valid for the whole program and can be copied into
  // each RomDef without owning anything.
  std::string_view sha1;
};
// No two of these contents are equal, so a digest in a case's catalogue points to one content, and
// the bytes found under an output name show which input was copied there.
const Content kAlpha{"alphaalphaalphaalpha", "a9aec0339dc66f53e653a9eb69503c89ef737c91"};
const Content kBravo{"bravobravobravobravo", "9f8b16636c365de4b28c8d96430c2296fae1bc67"};
const Content kCharlie{"charliecharliecharliecharlie", "7f451d53b4adcd20d0a0729d6207f4bfffed896f"};
const Content kDelta{"deltadeltadeltadelta", "8074a3093adc214abe9e4b2afe2a802a95495eac"};
const Content kEcho{"echoechoechoechoecho", "9f0bf8208d5e923cbd81813b53d5fceb26ca0f94"};
// A 16-byte header the digest skips, then the content the catalogue knows.
const std::string kHeader = std::string("NES\x1a", 4) + std::string(12, '\0');
// Relies on kHeader being defined above it: objects at namespace scope in one source file are
// initialised in order of definition, so moving this line up would read an unbuilt string.
const Content kHeadered{kHeader + "foxtrotfoxtrotfoxtrotfoxtrot",
                        "b60dbdb4d0c159f4221db31b145ef03cab093a86"};
// Its digest is in no case's catalogue, so a file with these bytes has to stay unmatched.
const std::string kUnknown = "nothingnothingnothingnothing";

// Name and digest are set independently, which lets a case list one name twice or expect a file
// that lies in the input under another name.
struct RomDef {
  std::string name;
  std::string_view sha1;
};
// The distinct rom names decide the expected layout: one name puts the copy straight into the
// output folder, several put the copies into a folder named after the game.
struct GameDef {
  std::string name;
  std::vector<RomDef> roms;
};

// "@ROOT@" in a rom name stands for the run's folder as an absolute path.
std::string dat_text(const std::vector<GameDef>& games, const std::string& root = "") {
  std::string xml;
  for (const GameDef& game : games) {
    std::string roms;
    for (const RomDef& rom : game.roms) {
      std::string name = rom.name;
      // The token is six characters long and counts only at the start of the name. With root
      // "/tmp/r", "@ROOT@/abs.bin" becomes "/tmp/r/abs.bin". A caller that uses the token must
      // pass root, as the default would leave "/abs.bin".
      if (name.starts_with("@ROOT@")) name.replace(0, 6, root);
      roms += test::dat_rom_sha1(name, rom.sha1);
    }
    xml += test::dat_game(game.name, roms);
  }
  return test::datafile(xml);
}

// Every entry under dir except the DAT: "path" -> content, "folder/" -> "".
using Tree = std::map<std::string, std::string>;
// The map sorts by path, so two trees compare equal whatever order the file system lists its
// entries in. Paths use '/' on every platform, so the expected trees need only one spelling.
Tree tree_of(const std::string& dir) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(dir))) {
    const std::string rel = fs::relative(entry.path(), fs::path(dir)).generic_string();
    // Compared with the whole relative path, so only the catalogue at the top is left out; a
    // dat.xml in a subfolder would still be listed.
    if (rel == "dat.xml") continue;
    // The trailing slash keeps an empty folder apart from an empty file, as both have "" for
    // content.
    if (entry.is_directory())
      tree[rel + "/"] = "";
    else
      tree[rel] = test::read_file(entry.path().string());
  }
  return tree;
}

struct Case {
  std::string_view label;
  std::vector<GameDef> games;
  // Parent folders may be left out here, since lay_out creates them, but the tree in `after` has
  // to list each one: "in/a.bin" alone here becomes "in/" and "in/a.bin" there.
  Tree before;  // files (and "folder/"s) laid out first, relative to the run's folder
  std::string output;
  // Holds the input files too, so a case also fails if a run moves, renames or changes what it
  // read.
  Tree after;  // the whole tree once the run is over
  int exit_code;
  std::string_view error_start;  // the start of standard error; empty: nothing there
};

void lay_out(const std::string& root, const Tree& tree) {
  for (const auto& [path, content] : tree) {
    const fs::path full = fs::path(root) / fs::path(path);
    if (path.ends_with('/')) {
      fs::create_directories(full);
    } else {
      fs::create_directories(full.parent_path());
      test::write_file(full.string(), content);
    }
  }
}

// The catalogue is written after the layout and beside "in", not inside it, so it is never one of
// the input files. Each case gets a fresh folder and cannot see what another left.
void run_case(const Case& c) {
  SCOPED_TRACE(std::string(c.label));
  test::TempDir root;
  lay_out(root.path(), c.before);
  test::write_file(root / "dat.xml", dat_text(c.games, root.path()));

  const test::RunResult run =
      test::run_program({"-dat", "dat.xml", "-input", "in", "-output", c.output}, root.path());
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  // Required of failing cases as well: it shows that the error came once the report was out and
  // copying had begun.
  EXPECT_TRUE(run.out.ends_with("\nCopying Files\n")) << run.out;
  // Success demands an empty standard error. A failure is compared by its start alone, because the
  // system's message text follows the code and kind.
  if (c.error_start.empty())
    EXPECT_EQ(run.err, "");
  else
    EXPECT_TRUE(run.err.starts_with(c.error_start)) << run.err;
  EXPECT_EQ(tree_of(root.path()), c.after);
}

TEST(CopyRun, OutputTreeFollowsTheCatalogue) {
  // In the case with names leading outside, "sub/../../deep.bin" enters sub, returns to out and
  // then climbs above it. Those games are skipped without an error, and the Kept game, listed
  // last, is still copied, so a skip does not end the run.
  const Case cases[] = {
      {"no results still creates the directory, with its ancestors; unmatched files stay out",
       {{"A", {{"a.bin", kAlpha.sha1}}}},
       {{"in/unknown.bin", kUnknown}},
       "out/deep",
       {{"in/", ""}, {"in/unknown.bin", kUnknown}, {"out/", ""}, {"out/deep/", ""}},
       0,
       ""},
      {"existing directory: unrelated files kept, named file replaced, wrong name corrected",
       {{"A", {{"a.bin", kAlpha.sha1}}}},
       {{"in/wrong name.bin", kAlpha.bytes}, {"out/keep.txt", "keep"}, {"out/a.bin", "stale"}},
       "out",
       {{"in/", ""},
        {"in/wrong name.bin", kAlpha.bytes},
        {"out/", ""},
        {"out/a.bin", kAlpha.bytes},
        {"out/keep.txt", "keep"}},
       0,
       ""},
      {"three roms, two found: a folder with the two",
       {{"Trio", {{"t1.bin", kAlpha.sha1}, {"t2.bin", kBravo.sha1}, {"t3.bin", kCharlie.sha1}}}},
       {{"in/t1.bin", kAlpha.bytes}, {"in/other.bin", kBravo.bytes}},
       "out",
       {{"in/", ""},
        {"in/t1.bin", kAlpha.bytes},
        {"in/other.bin", kBravo.bytes},
        {"out/", ""},
        {"out/Trio/", ""},
        {"out/Trio/t1.bin", kAlpha.bytes},
        {"out/Trio/t2.bin", kBravo.bytes}},
       0,
       ""},
      {"two roms under one name: no folder",
       {{"Twin", {{"twin.bin", kAlpha.sha1}, {"twin.bin", kBravo.sha1}}}},
       {{"in/a.bin", kAlpha.bytes}},
       "out",
       {{"in/", ""}, {"in/a.bin", kAlpha.bytes}, {"out/", ""}, {"out/twin.bin", kAlpha.bytes}},
       0,
       ""},
      {"a headered file is copied whole",
       {{"Cart", {{"cart.nes", kHeadered.sha1}}}},
       {{"in/dump.nes", kHeadered.bytes}},
       "out",
       {{"in/", ""},
        {"in/dump.nes", kHeadered.bytes},
        {"out/", ""},
        {"out/cart.nes", kHeadered.bytes}},
       0,
       ""},
      {"output equal to input: files in place stay intact, others are added",
       {{"A", {{"a.bin", kAlpha.sha1}}}, {"B", {{"b.bin", kBravo.sha1}}}},
       {{"in/a.bin", kAlpha.bytes}, {"in/wrong.bin", kBravo.bytes}},
       "in",
       {{"in/", ""},
        {"in/a.bin", kAlpha.bytes},
        {"in/wrong.bin", kBravo.bytes},
        {"in/b.bin", kBravo.bytes}},
       0,
       ""},
      {"names leading outside the output directory are skipped",
       {{"../escape", {{"e1.bin", kAlpha.sha1}, {"e2.bin", kBravo.sha1}}},
        {"Up", {{"../up.bin", kCharlie.sha1}}},
        {"Deep up", {{"sub/../../deep.bin", kDelta.sha1}}},
        {"Absolute", {{"@ROOT@/abs.bin", kEcho.sha1}}},
        {"Kept", {{"kept.nes", kHeadered.sha1}}}},
       {{"in/1", kAlpha.bytes},
        {"in/2", kBravo.bytes},
        {"in/3", kCharlie.bytes},
        {"in/4", kDelta.bytes},
        {"in/5", kHeadered.bytes},
        {"in/6", kEcho.bytes}},
       "out",
       {{"in/", ""},
        {"in/1", kAlpha.bytes},
        {"in/2", kBravo.bytes},
        {"in/3", kCharlie.bytes},
        {"in/4", kDelta.bytes},
        {"in/5", kHeadered.bytes},
        {"in/6", kEcho.bytes},
        {"out/", ""},
        {"out/kept.nes", kHeadered.bytes}},
       0,
       ""},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(CopyRun, FailuresEndTheRunAfterCopyingFiles) {
  // Case keeps only a view of the error text, so this string and the next must be declared before
  // the table and outlive it. The numbers are the platform's own codes for a missing path.
  const std::string not_found =
      kWindows ? "Error: Os { code: 3, kind: NotFound" : "Error: Os { code: 2, kind: NotFound";
  const std::string exists = kWindows ? "Error: Os { code: 183, kind: AlreadyExists"
                                      : "Error: Os { code: 17, kind: AlreadyExists";
  // What is left behind differs by case: with the missing subfolder, out has already been created
  // when the copy fails, while the empty output text leaves no new entry at all.
  const Case cases[] = {
      {"a rom name with a folder that does not exist",
       {{"Deep", {{"sub/x.bin", kAlpha.sha1}}}},
       {{"in/x.bin", kAlpha.bytes}},
       "out",
       {{"in/", ""}, {"in/x.bin", kAlpha.bytes}, {"out/", ""}},
       1,
       not_found},
      {"an output path that is a file: nothing copied",
       {{"A", {{"a.bin", kAlpha.sha1}}}},
       {{"in/a.bin", kAlpha.bytes}, {"out", "a file"}},
       "out",
       {{"in/", ""}, {"in/a.bin", kAlpha.bytes}, {"out", "a file"}},
       1,
       exists},
      {"an empty output text counts as present and names no directory",
       {{"A", {{"a.bin", kAlpha.sha1}}}},
       {{"in/a.bin", kAlpha.bytes}},
       "",
       {{"in/", ""}, {"in/a.bin", kAlpha.bytes}},
       1,
       not_found},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(CopyRun, ReadOnlyDestinationEndsTheRunWithPermissionDenied) {
  test::TempDir root;
  lay_out(root.path(), {{"in/a.bin", kAlpha.bytes}, {"out/a.bin", "old"}});
  const fs::path dst = fs::path(root / "out/a.bin");
  // All three write bits go, so neither the owner nor a group member can open the file for
  // writing. Its folder stays writable, which limits the obstacle to the file itself.
  fs::permissions(dst, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Windows refuses by the attribute alone; POSIX lets root write regardless.
  if (!kWindows && std::ofstream(dst, std::ios::app).is_open())
    GTEST_SKIP() << "this process may write read-only files (root)";
  test::write_file(root / "dat.xml", dat_text({{"A", {{"a.bin", kAlpha.sha1}}}}));

  const test::RunResult run =
      test::run_program({"-dat", "dat.xml", "-input", "in", "-output", "out"}, root.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out.ends_with("\nCopying Files\n")) << run.out;
  const std::string expected = kWindows ? "Error: Os { code: 5, kind: PermissionDenied"
                                        : "Error: Os { code: 13, kind: PermissionDenied";
  EXPECT_TRUE(run.err.starts_with(expected)) << run.err;
  // The old content must survive, so a refused copy may not have emptied or removed the
  // destination first.
  EXPECT_EQ(test::read_file(dst.string()), "old");
  // Windows does not delete a file marked read-only, so write permission has to return before the
  // folder can be cleared away.
  fs::permissions(dst, fs::perms::owner_write, fs::perm_options::add);
}

TEST(CopyRun, OutputLinkedToInputLeavesFilesIntact) {
  test::TempDir root;
  lay_out(root.path(), {{"in/a.bin", kAlpha.bytes}});
  std::error_code ec;
  // A relative link target is resolved from the folder that holds the link, so "in" means the
  // run's own input folder. The error_code overload reports a refusal instead of throwing, which
  // lets the test skip.
  fs::create_directory_symlink("in", fs::path(root / "link"), ec);
  if (ec) GTEST_SKIP() << "no directory links here: " << ec.message();
  test::write_file(root / "dat.xml", dat_text({{"A", {{"a.bin", kAlpha.sha1}}}}));

  // Source in/a.bin and destination link/a.bin are one file under two paths. Comparing the path
  // texts would not reveal that, and opening the destination for a fresh write would empty the
  // source before it was read.
  const test::RunResult run =
      test::run_program({"-dat", "dat.xml", "-input", "in", "-output", "link"}, root.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(test::read_file(root / "in/a.bin"), kAlpha.bytes);
}

}  // namespace
}  // namespace romaudit
