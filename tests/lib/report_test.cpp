// The report's exact text, built from results made by hand.
#include <gtest/gtest.h>

#include <string>

#include "src/lib/mod.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {
namespace {

// Covers each rom outcome: verified, verified under another file name, and missing. Game and rom
// names are printed raw, while unmatched paths are quoted and escaped, which is why quotes,
// backslashes and a tab appear in the inputs.
TEST(Report, FullReportWithGamesAndUnmatchedFiles) {
  const DatFile dat{{
      Game{.name = "Alpha", .rom = {Rom{"alpha.bin", ""}}},
      Game{.name = "Beta", .rom = {Rom{"beta-1.bin", ""}, Rom{"beta-2.bin", ""}}},
      Game{.name = "Quo\"te\\d 'game'", .rom = {Rom{"a\\b \"c\".bin", ""}}},
  }};
  const std::vector<FileEntry> files{
      {platform::join_path("roms", "alpha.bin"), {}},
      {platform::join_path("roms", "beta.bin"), {}},
      {platform::join_path("roms", "Foo's notes.txt"), {}},
      {platform::join_path("roms", "x\ty\"z"), {}},
      {platform::join_path("roms", "q.bin"), {}},
  };
  Verification verification;
  // Matches are added in the reverse of catalogue order, yet the report must list Alpha, Beta and
  // the quoted name in the order of `dat`.
  verification.add_match(files[4], dat.game[2], dat.game[2].rom[0]);
  verification.add_match(files[1], dat.game[1], dat.game[1].rom[0]);
  verification.add_match(files[0], dat.game[0], dat.game[0].rom[0]);
  // These are pointers into `files`, which must therefore outlive the verification and not
  // reallocate.
  verification.unmatched = {&files[2], &files[3]};
  // Comes after the last match. No call above records beta-2.bin, so that it is missing, and Beta
  // incomplete, has to follow from the catalogue.
  verification.finish(dat);

  // The separator the scan puts in, as a quoted path shows it.
  const std::string sep = platform::paths_are_wtf8() ? "\\\\" : "/";
  EXPECT_EQ(render_report(verification),
            "--- Matched 3 games ---\n"
            "Game Alpha: Complete\n"
            "--Rom alpha.bin: Verified.\n"
            "Game Beta: Incomplete\n"
            "--Rom beta-1.bin: Verified, with wrong file name.\n"
            "--Rom beta-2.bin: File missing.\n"
            "Game Quo\"te\\d 'game': Complete\n"
            "--Rom a\\b \"c\".bin: Verified, with wrong file name.\n"
            "\n"
            "--- Could not match 2 files ---\n"
            "\"roms" +
                sep +
                "Foo\\'s notes.txt\"\n"
                "\"roms" +
                sep +
                "x\\ty\\\"z\"\n"
                "--- Summary ---\n"
                "Found 2 complete games, 1 incomplete games, and 2 unmatched files.\n");
}

}  // namespace
}  // namespace romaudit
