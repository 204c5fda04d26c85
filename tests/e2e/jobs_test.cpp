// Whole runs with -jobs and -recursive: whatever the number of jobs, the run prints,
// copies and fails exactly as the run without -jobs does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

namespace fs = std::filesystem;
using test::fs_path;
using test::mask_timing;
using test::numbered;
using test::run_program;
using test::TempDir;
using test::write_file;

std::string archive_path(const std::string& name) {
  return std::string(ROMAUDIT_TEST_ARCHIVES) + "/" + name;
}

// Every file below the folder with its content, sorted.
std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> out;
  if (!fs::exists(fs_path(dir))) return out;
  for (const auto& entry : fs::recursive_directory_iterator(fs_path(dir))) {
    if (!entry.is_regular_file()) continue;
    out.push_back(test::utf8_path(fs::relative(entry.path(), fs_path(dir))) + "=" +
                  test::read_file(test::utf8_path(entry.path())));
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Outcome {
  int exit_code;
  std::string out;
  std::string err;
  std::vector<std::string> copied;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "exit " << o.exit_code << "\n" << o.out << "--- err\n" << o.err << "--- copied\n";
  for (const auto& c : o.copied) *os << c << "\n";
}

TEST(Jobs, EveryNumberOfJobsGivesTheRunWithoutJobs) {
  const std::string header = "NES\x1a" + std::string(12, '\0');
  int failing_runs = 0;
  for (unsigned seed = 0; seed < 8; ++seed) {
    std::mt19937 random(seed * 7919 + 1);
    TempDir dir;
    const std::string in = dir / "in";
    const char* folders[] = {"", "s0", "s0/deep", "s1"};
    for (const char* folder : folders)
      fs::create_directories(fs_path(platform::join_path(in, folder)));

    // A pool of contents, so that files repeat one another.
    std::vector<std::string> contents;
    for (int i = 0; i < 8; ++i) {
      std::string c = numbered("content ", i) + std::string(random() % 70'000, 'c');
      contents.push_back(i % 3 == 0 ? header + c : c);
    }
    std::string games;
    for (int g = 0; g < 3; ++g) {
      std::string roms;
      for (int r = 0; r < 2; ++r) {
        const int which = g * 2 + r;  // contents 6 and 7 match nothing
        std::string bare = contents[static_cast<std::size_t>(which)];
        if (which % 3 == 0) bare = bare.substr(16);
        roms += test::dat_rom(numbered("rom", which) + ".bin", bare);
      }
      games += test::dat_game(numbered("Game ", g), roms);
    }
    // Seeds 0, 1, 4 and 5 (their DATs are sound) also read archives.
    const bool with_archives = (seed / 2) % 2 == 0;
    if (with_archives) {
      std::string roms;
      for (const char* name : {"alpha.bin", "beta.bin", "delta.bin"})
        roms += test::dat_rom(name, test::read_file(archive_path(std::string("src/") + name)));
      games += test::dat_game("Packed", roms);
    }
    const int dat_kind = static_cast<int>(seed % 4);  // 2: broken XML, 3: a bad sha1 text
    if (dat_kind == 3) games += test::dat_game("B", test::dat_rom_sha1("b", "zz"));
    std::string dat = test::datafile(games);
    if (dat_kind == 2) dat = "<datafile><game name=\"x\">";
    write_file(dir / "set.dat", dat);

    for (int f = 0; f < 30; ++f) {
      const std::size_t which = random() % contents.size();
      const std::string name =
          random() % 2 == 0 ? numbered("rom", which) + ".bin" : numbered("file", f);
      const std::string folder = folders[random() % 4];
      write_file(platform::join_path(platform::join_path(in, folder), name + numbered("-", f)),
                 contents[which]);
      write_file(platform::join_path(platform::join_path(in, folder), name), contents[which]);
    }
    const bool recursive = seed % 2 == 1;
    if (with_archives) {
      // Members with their damage, duplicates, and an archive read as a file.
      for (const char* archive : {"games.zip", "damaged.zip", "games.7z", "truncated.zip",
                                  "dup-right.zip", "dup-wrong.zip", "encrypted.zip"}) {
        const char* folder = recursive ? folders[random() % 4] : "";
        fs::copy_file(fs_path(archive_path(archive)),
                      fs_path(platform::join_path(platform::join_path(in, folder), archive)));
      }
    }
    test::Unreadable unreadable;
    if (seed % 3 != 0) {
      for (int u = 0; u < 2; ++u) {
        const char* folder = recursive ? folders[random() % 4] : "";
        unreadable.make(
            platform::join_path(platform::join_path(in, folder), numbered("unreadable", u)),
            static_cast<unsigned>(random()));
      }
    }
    // The output inside the input: entered by no run, so every run sees the same.
    const std::string out = seed % 3 == 0 ? platform::join_path(in, "out") : dir / "out";
    std::vector<std::string> base = {"-dat", dir / "set.dat", "-input", in, "-output", out};
    if (with_archives) base.push_back("-archives");
    if (recursive) base.push_back("-recursive");

    auto run = [&](const std::vector<std::string>& extra) {
      std::vector<std::string> args = base;
      args.insert(args.end(), extra.begin(), extra.end());
      const auto result = run_program(args);
      Outcome o{result.exit_code, mask_timing(result.out), result.err, tree(out)};
      // The output folder inside the input stays, to be left out by the next runs.
      if (out != platform::join_path(in, "out")) fs::remove_all(fs_path(out));
      return o;
    };
    const Outcome alone = run({});
    if (alone.exit_code != 0) ++failing_runs;
    // Where no file is unreadable, the scan ends and the archives' damage is told.
    if (with_archives && seed % 3 == 0) {
      EXPECT_NE(alone.err.find("Warning: "), std::string::npos) << alone.err;
    }
    for (const char* jobs : {"1", "2", "8", "0"}) {
      EXPECT_EQ(run({"-jobs", jobs}), alone) << "seed " << seed << ", -jobs " << jobs;
    }
  }
  // The collections hold failures of each kind: DAT, digest text and (where the
  // platform gives a way) unreadable files.
  EXPECT_GE(failing_runs, 6);
}

// A catalogue large enough to be read in pieces side by side: the same report, and the
// same error (with its position) far into it, as the run without -jobs.
TEST(Jobs, LargeCatalogueReadInPiecesReportsAndFailsAlike) {
  TempDir dir;
  fs::create_directories(fs_path(dir / "in"));
  for (const int g : {0, 4321, 11999})
    write_file(platform::join_path(dir / "in", numbered("file", g)), numbered("c", g));
  std::vector<std::string> games;
  for (int g = 0; g < 12000; ++g) {
    games.push_back(numbered("\t<game name=\"Game ", g) +
                    "\">\r\n\t\t<description>A description long enough to fill pieces " +
                    std::string(static_cast<std::size_t>(g % 97), 'd') + "</description>\r\n\t\t" +
                    test::dat_rom(numbered("rom", g) + ".bin", numbered("c", g)) +
                    "\r\n\t</game>\r\n");
  }
  const struct {
    const char* what;
    std::size_t game;
    std::string replacement;
  } cases[] = {
      {"whole", 0, {}},
      {"a game without a name", 9000, "\t<game><rom name=\"x\" sha1=\"00\"/></game>\n"},
      {"a digest that is no digest", 7000,
       "\t<game name=\"X\"><rom name=\"x\" sha1=\"xyz\"/></game>\n"},
      {"a tag left open", 10500, "\t<game name=\"X\"><rom name=\"x\"</game>\n"},
  };
  for (const auto& c : cases) {
    std::string dat = "<?xml version=\"1.0\"?>\r\n<datafile>\r\n";
    for (std::size_t g = 0; g < games.size(); ++g)
      dat += g == c.game && !c.replacement.empty() ? c.replacement : games[g];
    dat += "</datafile>\r\n";
    write_file(dir / "set.dat", dat);
    const std::vector<std::string> args = {"-dat", dir / "set.dat", "-input", dir / "in"};
    const auto alone = run_program(args);
    EXPECT_EQ(alone.exit_code == 0, c.replacement.empty()) << c.what << ": " << alone.err;
    std::vector<std::string> with_jobs = args;
    with_jobs.insert(with_jobs.end(), {"-jobs", "6"});
    const auto pieces = run_program(with_jobs);
    EXPECT_EQ(pieces.exit_code, alone.exit_code) << c.what;
    EXPECT_EQ(mask_timing(pieces.out), mask_timing(alone.out)) << c.what;
    EXPECT_EQ(pieces.err, alone.err) << c.what;
  }
}

TEST(Jobs, RecursiveShowsPathsAsTheInputTextJoinedAndLeavesTheOutputFolderOut) {
  TempDir dir;
  fs::create_directories(fs_path(dir / "in/sub/deeper"));
  write_file(dir / "in/sub/deeper/stray.bin", "stray");
  write_file(dir / "in/sub/wrong.bin", "found");
  write_file(dir / "set.dat", test::datafile(test::dat_game("G", test::dat_rom("g.bin", "found"))));
  // Given with a trailing separator: the paths keep the text as given.
  const std::string input = dir / "in" + std::string(1, '/');
  for (const char* jobs : {"", "3"}) {
    std::vector<std::string> args = {"-dat",       dir / "set.dat", "-input",         input,
                                     "-recursive", "-output",       dir / "in/copies"};
    if (*jobs) args.insert(args.end(), {"-jobs", jobs});
    for (int rerun = 0; rerun < 2; ++rerun) {
      const auto result = run_program(args);
      ASSERT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(mask_timing(result.out),
                "--- Matched 1 games ---\nGame G: Complete\n--Rom g.bin: Verified, with wrong "
                "file name.\n\n--- Could not match 1 files ---\n" +
                    platform::quote_path(platform::join_path(
                        platform::join_path(input + "sub", "deeper"), "stray.bin")) +
                    "\n--- Summary ---\nFound 1 complete games, 0 incomplete games, and 1 "
                    "unmatched files.\nFinished verifying files in <time>\nCopying Files\n")
          << "the copy made by the first run is not scanned by the second";
      EXPECT_EQ(test::read_file(dir / "in/copies/g.bin"), "found");
    }
  }
}

}  // namespace
}  // namespace romaudit
