/*
 * Drives ProgressLine with a hand-moved clock and a lambda that receives what it writes, so the
 * exact text and the moment of a redraw can be asserted without waiting. Time is in nanoseconds
 * and moves only where a test adds to `now`. With no totals given the line is a running count;
 * once totals are known it becomes a bar, whose text is also checked directly through
 * format_progress_bar(). Where a test clears `screen` between steps, the next assertion sees just
 * what was written since.
 */
#include "src/lib/progress.hpp"

#include <gtest/gtest.h>

#include <string>

namespace romaudit {
namespace {

TEST(Progress, ShowsOnlyAfterHalfASecondThrottlesAndErasesItself) {
  std::uint64_t now = 1'000'000'000;
  std::string screen;
  {
    ProgressLine progress([&] { return now; }, [&](std::string_view text) { screen += text; });
    progress.on_file_started("a", 2048);
    progress.on_bytes(1024);
    now += 400'000'000;  // still under half a second
    progress.on_bytes(1024);
    progress.on_file_finished();
    EXPECT_EQ(screen, "");

    // Half a second has now passed: 2 KiB in 0.5 s is 4.00 KiB/s. The count is of finished files,
    // so "b", just starting, is not in it.
    now += 100'000'000;
    progress.on_file_started("b", 0);
    EXPECT_EQ(screen, "\rScanning: 1 files, 2.00 KiB, 4.00 KiB/s");
    screen.clear();
    now += 100'000'000;  // too soon for another update
    progress.on_file_finished();
    EXPECT_EQ(screen, "");
    // 0.8 s in total and 0.3 s since the last draw, so an update is due; 2 KiB in 0.8 s is 2.50
    // KiB/s. Even a call with zero bytes triggers it.
    now += 200'000'000;
    progress.on_bytes(0);
    EXPECT_EQ(screen, "\rScanning: 2 files, 2.00 KiB, 2.50 KiB/s");
    screen.clear();
    // The text shown is 39 characters long, so 39 blanks between two carriage returns cover it and
    // leave the cursor at the start.
    progress.clear();
    EXPECT_EQ(screen, "\r" + std::string(39, ' ') + "\r");
    screen.clear();
    progress.clear();  // nothing shown: nothing to erase
  }
  // Checked after the scope has closed, so output from destroying the line would be caught as
  // well.
  EXPECT_EQ(screen, "");
}

TEST(Progress, FormatsSizesAndThroughput) {
  // With no time elapsed the speed is given as zero.
  EXPECT_EQ(format_progress(0, 0, 0), "Scanning: 0 files, 0 B, 0 B/s");
  EXPECT_EQ(format_progress(3, 1536ull << 20, 2'000'000'000),
            "Scanning: 3 files, 1.50 GiB, 768.00 MiB/s");
}

TEST(Progress, BarShowsWhatIsDoneAndWhatIsLeftWithinTheWidth) {
  constexpr std::uint64_t gib = 1ull << 30;
  constexpr std::uint64_t second = 1'000'000'000;
  const ProgressTotals totals{5000, 4 * gib};
  const std::string full =
      "[####--------------]  25%  1,702/5,000 files  1.00/4.00 GiB  1.00 GiB/s  3 s left";
  struct Case {
    std::uint64_t files, bytes;
    ProgressTotals totals;
    std::uint64_t elapsed_ns;
    std::size_t width;
    std::string expected;
  };
  // `full` is 81 characters and a text must stay one column short of the width: 82 shows it whole,
  // 81 drops the time left (10 characters), 60 drops the speed too and keeps 59, and 59 keeps 44,
  // without the sizes. The bar has 18 cells, rounded down: 25% is 4.5, drawn as 4. Time left is
  // the remaining bytes over the speed so far: 199 MiB at 1 MiB/s is 3 min 19 s.
  const Case cases[] = {
      {1702, gib, totals, second, 200, full},
      {1702, gib, totals, second, full.size() + 1, full},
      // Narrower terminals lose fields from the right, never part of one.
      {1702, gib, totals, second, full.size(), full.substr(0, full.size() - 10)},
      {1702, gib, totals, second, 60, full.substr(0, 59)},
      {1702, gib, totals, second, 59, full.substr(0, 44)},
      {1702, gib, totals, second, 20, ""},
      // Nothing read yet: no speed, no time left.
      {0, 0, totals, second, 200, "[------------------]   0%  0/5,000 files  0.00/4.00 GiB"},
      {5000, 4 * gib, totals, 2 * second, 200,
       "[##################] 100%  5,000/5,000 files  4.00/4.00 GiB  2.00 GiB/s  0 s left"},
      // Empty files only: counted by files.
      {3, 0, {6, 0}, second, 200, "[#########---------]  50%  3/6 files  0/0 B"},
      {1,
       1 << 20,
       {2, 200ull << 20},
       second,
       200,
       "[------------------]   0%  1/2 files  1.00/200.00 MiB  1.00 MiB/s  3 min 19 s left"},
      {1,
       1 << 20,
       {2, 8000ull << 20},
       second,
       200,
       "[------------------]   0%  1/2 files  0.00/7.81 GiB  1.00 MiB/s  2 h 13 min left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_progress_bar(c.files, c.bytes, c.totals, c.elapsed_ns, c.width), c.expected)
        << "width " << c.width;
  }
}

TEST(Progress, KnownTotalsTurnTheLineIntoABarThatStartsOverForEachStage) {
  std::uint64_t now = 0;
  std::string screen;
  ProgressLine progress([&] { return now; }, [&](std::string_view text) { screen += text; },
                        [] { return std::size_t{60}; });
  progress.start_stage({2, 4096});
  progress.on_file_started("a", 4096);
  now += 600'000'000;
  progress.on_bytes(1024);
  // At 60 columns 59 may be used; this text takes 51, and the speed would need 12 more.
  EXPECT_EQ(screen, "\r[####--------------]  25%  0/2 files  1.00/4.00 KiB");
  screen.clear();
  progress.start_stage({1, 1024});  // the copy, on the same line
  progress.on_file_started("b", 1024);
  now += 600'000'000;
  progress.on_file_finished();
  // Counts start again from zero. The percentage follows bytes, so a finished file whose bytes
  // were not reported still shows 0%.
  EXPECT_EQ(screen, "\r[------------------]   0%  1/1 files  0.00/1.00 KiB");
}

TEST(Progress, ATerminalTooNarrowForTheBarGetsNothing) {
  std::uint64_t now = 0;
  int writes = 0;
  int width_queries = 0;
  ProgressLine progress([&] { return now; }, [&](std::string_view) { ++writes; },
                        [&] {
                          ++width_queries;
                          return std::size_t{20};
                        });
  progress.start_stage({1, 1 << 20});
  progress.on_file_started("a", 1 << 20);
  now += 600'000'000;
  // Redrawn at most every 250 ms however often bytes arrive, even when there is
  // nothing to show.
  for (int i = 0; i < 100; ++i) {
    // 100 calls 1 ms apart span less than one redraw interval, so the width is asked for once.
    progress.on_bytes(1024);
    now += 1'000'000;
  }
  progress.clear();
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(width_queries, 1);
}

TEST(Progress, TheCatalogueStageLeadsTheLineUntilEveryCatalogueIsRead) {
  std::uint64_t now = 1'000'000'000;
  std::string screen;
  // Assigns instead of appending: `screen` holds the latest write alone.
  ProgressLine progress([&] { return now; }, [&](std::string_view text) { screen = text; });
  progress.on_catalogues(0, 150);
  now += 600'000'000;
  progress.on_catalogues(12, 150);
  EXPECT_EQ(screen, "\rCatalogues: 12/150");
  // The scan starts alongside: both share the line.
  progress.on_listed(2, 0);
  progress.on_file_started("a", 0);
  now += 300'000'000;
  progress.on_catalogues(40, 150);
  EXPECT_EQ(screen.rfind("\rCatalogues: 40/150  [", 0), 0u) << screen;
  // Once all are read, the scan's bar alone, the rest of the old line blanked.
  now += 300'000'000;
  progress.on_catalogues(150, 150);
  EXPECT_EQ(screen.rfind("\r[", 0), 0u) << screen;
  EXPECT_EQ(screen.find("Catalogues"), std::string::npos);
}

}  // namespace
}  // namespace romaudit
