// Writing a whole file through a temporary and a rename: the bytes exactly, the old
// file replaced, and nothing left behind when it fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "src/platform/copy.hpp"
#include "src/platform/interrupt.hpp"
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

// Written in pieces: the destination keeps its old bytes until commit, and a file given
// up before commit leaves nothing behind.
TEST(WriteFileAtomic, InPiecesReplacesOnlyOnCommit) {
  TempDir tmp;
  const std::string path = tmp / "report.json";
  test::write_file(path, "old");
  {
    auto file = AtomicFile::create(path);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write("given up").has_value());
    EXPECT_EQ(names_in(tmp.path()).size(), 2u);
  }
  EXPECT_EQ(read_whole_file(path).value_or("failed"), "old");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"report.json"});

  auto file = AtomicFile::create(path);
  ASSERT_TRUE(file.has_value());
  for (std::string_view piece : {"new ", "", "bytes"}) ASSERT_TRUE(file->write(piece).has_value());
  EXPECT_EQ(read_whole_file(path).value_or("failed"), "old");
  ASSERT_TRUE(file->commit().has_value());
  EXPECT_EQ(read_whole_file(path).value_or("failed"), "new bytes");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"report.json"});
}

#ifndef _WIN32
// Interrupted while the bytes are being written: the temporary file goes, and the
// process ends by the signal. The child rewrites the file until the signal comes, so
// whenever it lands, nothing but the destination may be left.
TEST(WriteFileAtomic, InterruptingSignalRemovesTheTemporaryFile) {
  const std::string contents(std::size_t{64} << 20, 'r');
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    TempDir tmp;
    const std::string path = tmp / "report.json";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::signal(sig, SIG_DFL);
      install_interrupt_cleanup();
      while (write_file_atomic(path, contents)) {
      }
      ::_exit(2);
    }
    const bool seen = test::wait_for_temporary(tmp.path());
    ::kill(pid, seen ? sig : SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(seen) << "the temporary file never showed";
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    const std::set<std::string> left = names_in(tmp.path());
    EXPECT_TRUE(left.empty() || left == std::set<std::string>{"report.json"}) << *left.begin();
  }
}
#endif

}  // namespace
}  // namespace romaudit::platform
