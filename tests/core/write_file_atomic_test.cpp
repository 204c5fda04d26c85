// Writing a whole file through a temporary and a rename: the bytes exactly, the old
// file replaced, and nothing left behind when it fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <set>
#include <string>

#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit::platform {
namespace {

using test::names_in;
using test::TempDir;

using test::kWindows;

TEST(WriteFileAtomic, CreatesAndReplacesWithTheExactBytes) {
  TempDir tmp;
  const std::string path = tmp / "cache.bin";
  const std::string binary = std::string("a\0b\r\n\xff\x1a", 7) + std::string(300'000, 'x');
  for (const std::string& contents : {binary, std::string("short"), std::string()}) {
    ASSERT_TRUE(write_file_atomic(path, contents).has_value()) << contents.size();
    EXPECT_EQ(read_whole_file(path).value_or("failed"), contents);
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"cache.bin"});
  }
}

TEST(WriteFileAtomic, FailuresLeaveNothingBehind) {
  TempDir tmp;
  const auto missing = write_file_atomic(tmp / "missing/cache.bin", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().raw_os_error(), kWindows ? 3 : ENOENT);

  ASSERT_TRUE(create_directory(tmp / "dir").has_value());
  test::write_file(join_path(tmp / "dir", "kept"), "kept");
  const auto directory = write_file_atomic(tmp / "dir", "x");
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().raw_os_error(), kWindows ? 5 : EISDIR);
  EXPECT_TRUE(is_directory(tmp / "dir"));
  EXPECT_EQ(names_in(tmp / "dir"), std::set<std::string>{"kept"});
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"dir"});
}

}  // namespace
}  // namespace romaudit::platform
