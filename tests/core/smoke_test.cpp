#include <gtest/gtest.h>

#include "common/io_error.hpp"

// Keeps the binary non-empty while the core modules grow their own tests.
TEST(Core, KindOfBareError) {
  EXPECT_EQ(romaudit::IoError::from_kind(romaudit::ErrorKind::NotFound).kind(),
            romaudit::ErrorKind::NotFound);
}
