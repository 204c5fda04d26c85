// Hostile inputs end to end: entries in the input folder that are not plain files,
// file names that are no text, and catalogue names aimed at the file system. The run
// must finish, report what it found and write nothing outside the output folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

namespace fs = std::filesystem;
using test::dat_game;
using test::dat_rom;
using test::dat_rom_sha1;
using test::datafile;
using test::run_program;
using test::TempDir;
using test::write_file;

// Over 16 bytes, so no header question arises.
constexpr std::string_view kAlpha = "alphaalphaalphaalpha";
constexpr std::string_view kAlphaSha1 = "a9aec0339dc66f53e653a9eb69503c89ef737c91";

#ifndef _WIN32
std::set<std::string> entries_under(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(dir)))
    names.insert(fs::relative(entry.path(), fs::path(dir)).generic_string());
  return names;
}
#endif

// A FIFO would block the first read for ever, a link to /dev/zero never ends, a link
// loop fails to resolve: none is a regular file, so none is read. Names that are not
// UTF-8 or hold control characters are reported quoted and copied from all the same.
TEST(HostileRun, SpecialEntriesAndOddNamesInTheInputFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs, devices, link loops and non-UTF-8 names are POSIX cases";
#else
  TempDir root;
  const std::string in = root / "in";
  fs::create_directories(fs::path(in));
  ASSERT_EQ(::mkfifo((in + "/fifo").c_str(), 0600), 0);
  fs::create_symlink("loop-b", fs::path(in + "/loop-a"));
  fs::create_symlink("loop-a", fs::path(in + "/loop-b"));
  fs::create_symlink("/dev/zero", fs::path(in + "/zero"));
  fs::create_symlink("gone", fs::path(in + "/dangling"));
  const std::string odd = "ctl\x01\x1b[2J\xff\xfe.bin";
  write_file(in + "/" + odd, kAlpha);
  const std::string long_name(255, 'L');
  write_file(in + "/" + long_name, "not in the catalogue");

  write_file(root / "dat.xml", datafile(dat_game("G", dat_rom_sha1("g.bin", kAlphaSha1))));
  const auto run = run_program({"-dat", "dat.xml", "-input", "in", "-output", "out"}, root.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(
      run.out.starts_with("--- Matched 1 games ---\n"
                          "Game G: Complete\n"
                          "--Rom g.bin: Verified, with wrong file name.\n"
                          "\n"
                          "--- Could not match 1 files ---\n"
                          "\"in/" +
                          long_name +
                          "\"\n"
                          "--- Summary ---\n"
                          "Found 1 complete games, 0 incomplete games, and 1 unmatched "
                          "files.\n"))
      << run.out;
  EXPECT_TRUE(run.out.ends_with("\nCopying Files\n")) << run.out;
  EXPECT_EQ(test::read_file(root / "out/g.bin"), kAlpha);
  EXPECT_EQ(entries_under(root / "out"), std::set<std::string>{"g.bin"});

  // The odd name itself, unmatched: quoted with its control characters and bytes escaped.
  write_file(root / "empty.xml", datafile(""));
  const auto quoted = run_program({"-dat", "empty.xml", "-input", "in"}, root.path());
  EXPECT_EQ(quoted.exit_code, 0) << quoted.err;
  EXPECT_NE(quoted.out.find("\"in/ctl\\u{1}\\u{1b}[2J\\xff\\xfe.bin\"\n"), std::string::npos)
      << quoted.out;
#endif
}

// A file named like a DOS device (made through the "\\?\" form, which takes the name
// as it is) opens the device through a plain path: it is no disk file there and is
// skipped without a word, while the run goes on. Through an absolute input path,
// which the program reads in the "\\?\" form, Windows opens such a file as a file and
// Wine still as the device, so there only the plain file's part is the same everywhere.
TEST(HostileRun, FilesNamedLikeDevicesInTheInputFolder) {
#ifndef _WIN32
  GTEST_SKIP() << "device names are a Windows case";
#else
  TempDir root;
  fs::create_directories(fs::path(root / "in"));
  const std::vector<std::string> devices = {"con.bin", "conin$", "CONOUT$", "lpt1",
                                            "prn.x",   "aux",    "NUL.txt", "com1.bin"};
  for (const std::string& name : devices) write_file("\\\\?\\" + (root / "in\\") + name, "hi");
  // The folder's removal goes by plain paths, which lead to the devices: these go first.
  struct Remove {
    const TempDir& root;
    const std::vector<std::string>& names;
    ~Remove() {
      std::error_code ec;
      for (const std::string& name : names)
        fs::remove(test::fs_path("\\\\?\\" + (root / "in\\") + name), ec);
    }
  } remove{root, devices};
  write_file(root / "in\\plain.bin", "hi");
  write_file(root / "empty.xml", datafile(""));
  const std::string unmatched_plain =
      "--- Could not match 1 files ---\n"
      "\"in\\\\plain.bin\"\n"
      "--- Summary ---\n"
      "Found 0 complete games, 0 incomplete games, and 1 unmatched files.\n";
  const auto run = run_program({"-dat", "empty.xml", "-input", "in"}, root.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.starts_with(unmatched_plain)) << run.out;

  const auto absolute = run_program({"-dat", "empty.xml", "-input", root / "in"}, root.path());
  EXPECT_EQ(absolute.exit_code, 0) << absolute.err;
  EXPECT_NE(absolute.out.find("plain.bin\"\n"), std::string::npos) << absolute.out;
#endif
}

// An output folder that is a link to a folder is used as that folder; one that is a
// dangling link, or a link to a file, is no folder: the run fails after "Copying
// Files" and nothing is written through the link.
TEST(HostileRun, OutputFolderGivenAsALink) {
  TempDir root;
  fs::create_directories(fs::path(root / "in"));
  write_file(root / "in/a.bin", kAlpha);
  write_file(root / "dat.xml", datafile(dat_game("G", dat_rom_sha1("g.bin", kAlphaSha1))));
  fs::create_directories(fs::path(root / "target"));
  write_file(root / "file", "keep");
  std::error_code ec;
  fs::create_directory_symlink(fs::path(root / "target"), fs::path(root / "to-dir"), ec);
  if (ec) GTEST_SKIP() << "no directory links here: " << ec.message();
  fs::create_symlink(fs::path(root / "missing"), fs::path(root / "to-nothing"), ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_symlink(fs::path(root / "file"), fs::path(root / "to-file"), ec);
  ASSERT_FALSE(ec) << ec.message();

  const auto into =
      run_program({"-dat", "dat.xml", "-input", "in", "-output", "to-dir"}, root.path());
  EXPECT_EQ(into.exit_code, 0) << into.err;
  EXPECT_EQ(test::read_file(root / "target/g.bin"), kAlpha);

  for (const char* link : {"to-nothing", "to-file"}) {
    const auto run = run_program({"-dat", "dat.xml", "-input", "in", "-output", link}, root.path());
    EXPECT_EQ(run.exit_code, 1) << link;
    EXPECT_TRUE(run.out.ends_with("\nCopying Files\n")) << link << ": " << run.out;
    EXPECT_TRUE(run.err.starts_with("Error: ")) << link << ": " << run.err;
  }
  EXPECT_FALSE(test::exists(root / "missing"));
  EXPECT_EQ(test::read_file(root / "file"), "keep");
}

// Copying into the input folder renames files in place. When a file's right name is
// taken by another input file that is itself misnamed, that file must be read before
// it is replaced, whatever order the catalogue lists them in; otherwise its content
// is lost and the next name gets the wrong bytes.
TEST(HostileRun, RenamingInPlaceReadsEachFileBeforeReplacingIt) {
  const std::string a(20, 'a'), b(20, 'b'), c(20, 'c'), d(20, 'd');
  struct Case {
    std::string_view label;
    std::string output;
    std::vector<std::string_view> order;  // games, each "<rom name><content letter>"
  };
  const Case cases[] = {
      {"chain listed from its start", "in", {"2.bin a", "3.bin b", "4.bin c"}},
      {"chain listed from its end", "in", {"4.bin c", "3.bin b", "2.bin a"}},
      {"chain listed out of order, output spelt with a separator",
       "in/",
       {"3.bin b", "2.bin a", "4.bin c"}},
      {"chain listed from its start, output spelt from the current folder",
       "./in",
       {"2.bin a", "3.bin b", "4.bin c"}},
      {"chain listed from its start, output spelt with a dot folder",
       "in/.",
       {"2.bin a", "3.bin b", "4.bin c"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.label));
    TempDir root;
    fs::create_directories(fs::path(root / "in"));
    // 1.bin holds what belongs under 2.bin, 2.bin what belongs under 3.bin, and so on.
    write_file(root / "in/1.bin", a);
    write_file(root / "in/2.bin", b);
    write_file(root / "in/3.bin", c);
    write_file(root / "in/5.bin", d);
    std::string games;
    for (std::string_view game : tc.order) {
      const std::string name(game.substr(0, game.find(' ')));
      games += dat_game(name, dat_rom(name, std::string(20, game.back())));
    }
    write_file(root / "dat.xml", datafile(games));

    const auto run =
        run_program({"-dat", "dat.xml", "-input", "in", "-output", tc.output}, root.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(test::read_file(root / "in/1.bin"), a);
    EXPECT_EQ(test::read_file(root / "in/2.bin"), a);
    EXPECT_EQ(test::read_file(root / "in/3.bin"), b);
    EXPECT_EQ(test::read_file(root / "in/4.bin"), c);
    EXPECT_EQ(test::read_file(root / "in/5.bin"), d);
  }
}

// Two files each holding the other's content cannot both be renamed in place: both
// are left as they are, the rest is copied, and the run fails instead of succeeding.
TEST(HostileRun, RenamingInPlaceRoundACircleFailsAndKeepsTheFiles) {
  const std::string a(20, 'a'), b(20, 'b'), c(20, 'c');
  TempDir root;
  fs::create_directories(fs::path(root / "in"));
  write_file(root / "in/x.bin", a);
  write_file(root / "in/y.bin", b);
  write_file(root / "in/z.bin", c);
  write_file(root / "dat.xml",
             datafile(dat_game("X", dat_rom("y.bin", a)) + dat_game("Y", dat_rom("x.bin", b)) +
                      dat_game("W", dat_rom("w.bin", c))));
  const auto run = run_program({"-dat", "dat.xml", "-input", "in", "-output", "in"}, root.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out.ends_with("\nCopying Files\n")) << run.out;
  EXPECT_TRUE(run.err.starts_with(
      "Error: Error { kind: Uncategorized, message: \"files would replace each other: in"))
      << run.err;
  EXPECT_EQ(test::read_file(root / "in/x.bin"), a);
  EXPECT_EQ(test::read_file(root / "in/y.bin"), b);
  EXPECT_EQ(test::read_file(root / "in/w.bin"), c);
}

}  // namespace
}  // namespace romaudit
