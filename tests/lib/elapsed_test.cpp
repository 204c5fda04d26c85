#include "src/lib/elapsed.hpp"

#include <gtest/gtest.h>

namespace romaudit {
namespace {

TEST(Elapsed, RendersEveryUnitWithTwoRoundedDigits) {
  struct Case {
    std::uint64_t s;
    std::uint32_t n;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "0.00ns"},           {0, 999, "999.00ns"},        {0, 1000, "1.00\u00b5s"},
      {0, 12345, "12.35\u00b5s"}, {0, 42007, "42.01\u00b5s"},  {0, 999995, "1000.00\u00b5s"},
      {0, 1234567, "1.23ms"},     {0, 1235000, "1.24ms"},      {0, 54321000, "54.32ms"},
      {0, 999994999, "999.99ms"}, {0, 999995000, "1000.00ms"}, {1, 5000000, "1.01s"},
      {1, 500000000, "1.50s"},    {1, 999999999, "2.00s"},     {3, 141592653, "3.14s"},
      {61, 0, "61.00s"},          {2, 100000000, "2.10s"},  // remainder used up after one digit
      {0, 1004999, "1.00ms"},                               // just under half: rounds down
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_elapsed({c.s, c.n}), c.text) << c.s << "s " << c.n << "ns";
  }
}

TEST(Elapsed, SplitsClockReadingsAndNeverGoesBelowZero) {
  const Elapsed split = elapsed_between(1'000, 3'500'000'123'000);
  EXPECT_EQ(split.seconds, 3'500u);
  EXPECT_EQ(split.nanoseconds, 122'000u);
  const Elapsed backwards = elapsed_between(5'000, 4'000);
  EXPECT_EQ(backwards.seconds, 0u);
  EXPECT_EQ(backwards.nanoseconds, 0u);
}

}  // namespace
}  // namespace romaudit
