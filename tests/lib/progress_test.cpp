#include "src/lib/progress.hpp"

#include <gtest/gtest.h>

#include <string>

namespace romaudit {
namespace {

TEST(Progress, ShowsOnlyAfterHalfASecondThrottlesAndErasesItself) {
  std::uint64_t now = 1'000'000'000;
  std::string screen;
  {
    ScanProgress progress([&] { return now; }, [&](std::string_view text) { screen += text; });
    progress.on_file_started("a", 2048);
    progress.on_bytes(1024);
    now += 400'000'000;  // still under half a second
    progress.on_bytes(1024);
    progress.on_file_finished();
    EXPECT_EQ(screen, "");

    now += 100'000'000;
    progress.on_file_started("b", 0);
    EXPECT_EQ(screen, "\rScanning: 1 files, 2.00 KiB, 4.00 KiB/s");
    screen.clear();
    now += 100'000'000;  // too soon for another update
    progress.on_file_finished();
    EXPECT_EQ(screen, "");
    now += 200'000'000;
    progress.on_bytes(0);
    EXPECT_EQ(screen, "\rScanning: 2 files, 2.00 KiB, 2.50 KiB/s");
    screen.clear();
    progress.clear();
    EXPECT_EQ(screen, "\r" + std::string(39, ' ') + "\r");
    screen.clear();
    progress.clear();  // nothing shown: nothing to erase
  }
  EXPECT_EQ(screen, "");
}

TEST(Progress, FormatsSizesAndThroughput) {
  EXPECT_EQ(format_progress(0, 0, 0), "Scanning: 0 files, 0 B, 0 B/s");
  EXPECT_EQ(format_progress(3, 1536ull << 20, 2'000'000'000),
            "Scanning: 3 files, 1.50 GiB, 768.00 MiB/s");
}

}  // namespace
}  // namespace romaudit
