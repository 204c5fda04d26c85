#include <gtest/gtest.h>

#include "args/args.hpp"

TEST(Args, EmptyCommandLine) {
  romaudit::args::ArgumentSet set;
  set.declare("dat", {});
  auto parsed = std::move(set).parse(std::vector<std::string>{});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_FALSE(parsed->get_string("dat").has_value());
}
