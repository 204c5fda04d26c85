// The platform layer's POSIX cases.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "src/platform/platform.hpp"
#include "tests/core/platform_test.hpp"
#include "tests/support/support.hpp"

namespace romaudit::platform {

// Defined here so that the shared header needs no POSIX types. -1 means that no descriptor is
// held.
struct StdoutToPipe::Ends {
  int saved = -1, read = -1;
};

// Swaps descriptor 1 for the pipe's write end. The original fds[1] is closed afterwards, which
// leaves standard output as this process's only write end, so restoring it later also closes the
// pipe.
StdoutToPipe::StdoutToPipe() : ends_(std::make_unique<Ends>()) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  ends_->read = fds[0];
  // Text still buffered by stdio has to leave through the old descriptor; flushed after the swap,
  // it would turn up in read_some.
  std::fflush(stdout);
  ends_->saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
}

// The dup2 back onto standard output closes the write end, and the saved copy is then no longer
// needed.
StdoutToPipe::~StdoutToPipe() {
  close_reader();
  ::dup2(ends_->saved, STDOUT_FILENO);
  ::close(ends_->saved);
}

// Makes a single read of at most 256 bytes, so longer output needs further calls. It blocks while
// the pipe is empty and still has a writer, so the test must write first. End of file and errors
// both give an empty string.
std::string StdoutToPipe::read_some() {
  char buffer[256];
  const auto got = ::read(ends_->read, buffer, sizeof buffer);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// Can be called twice, as happens when a test closes the reader and the destructor follows.
// Resetting to -1 keeps the second call from closing a descriptor number that has since been
// reused.
void StdoutToPipe::close_reader() {
  if (ends_->read >= 0) ::close(ends_->read);
  ends_->read = -1;
}

// Only the slash separates here. A backslash is an ordinary name character, so "in\" still gets a
// slash when joined, and "C:a" is a plain name with no drive.
PathRules path_rules() {
  return PathRules{{
                       {"in", "a.bin", "in/a.bin"},
                       {"in/", "a.bin", "in/a.bin"},
                       {"/", "a.bin", "/a.bin"},
                       {"", "a.bin", "a.bin"},
                       {"in\\", "a.bin", "in\\/a.bin"},
                   },
                   {
                       {"in/a.bin", "a.bin"},
                       {"a.bin", "a.bin"},
                       {"in/", ""},
                       {"in\\a.bin", "in\\a.bin"},
                       {"C:a", "C:a"},
                   },
                   false,
                   false};
}

// The path is made absolute without being normalised: with cwd "/tmp/t", "a/./b" becomes
// "/tmp/t/a/./b", its dot kept.
void expect_system_form(const std::string& cwd) {
  EXPECT_EQ(absolute_path("a/./b").value_or("failed"), cwd + "/a/./b");
  EXPECT_EQ(absolute_path("/").value_or("failed"), "/");
}

// A listing tells names only: each entry's status is a stat of its own.
bool listing_tells_status() {
  // The shared listing test compares this with has_value() of each entry's status, so the two must
  // change together.
  return false;
}

namespace {

using test::TempDir;
using test::write_file;

// EAGAIN and EWOULDBLOCK may be the same number, which a table allows where switch cases would
// clash. The last rows show that zero, negative and unlisted codes fall back to Uncategorized.
TEST(PlatformErrors, ErrnoTable) {
  using K = ErrorKind;
  const std::pair<int, K> table[] = {
      {ENOENT, K::NotFound},
      {EACCES, K::PermissionDenied},
      {EPERM, K::PermissionDenied},
      {EPIPE, K::BrokenPipe},
      {EEXIST, K::AlreadyExists},
      {EAGAIN, K::WouldBlock},
      {EWOULDBLOCK, K::WouldBlock},
      {ENOTDIR, K::NotADirectory},
      {EISDIR, K::IsADirectory},
      {ENOTEMPTY, K::DirectoryNotEmpty},
      {ELOOP, K::FilesystemLoop},
      {ESTALE, K::StaleNetworkFileHandle},
      {EINVAL, K::InvalidInput},
      {ENOSPC, K::StorageFull},
      {EDQUOT, K::FilesystemQuotaExceeded},
      {ETXTBSY, K::ExecutableFileBusy},
      {EXDEV, K::CrossesDevices},
      {ENAMETOOLONG, K::InvalidFilename},
      {E2BIG, K::ArgumentListTooLong},
      {EINTR, K::Interrupted},
      {ENOSYS, K::Unsupported},
      {ENOMEM, K::OutOfMemory},
      {EDEADLK, K::Deadlock},
      {EMLINK, K::TooManyLinks},
      {ETIMEDOUT, K::TimedOut},
      {ECONNREFUSED, K::ConnectionRefused},
      {0, K::Uncategorized},
      {EIO, K::Uncategorized},
      {ENXIO, K::Uncategorized},
      {-1, K::Uncategorized},
  };
  for (const auto& [code, kind] : table) EXPECT_EQ(error_kind_from_code(code), kind) << code;
}

TEST(PlatformErrors, ErrnoMessages) {
  EXPECT_EQ(error_message(ENOENT), "No such file or directory");
  EXPECT_EQ(error_message(EACCES), "Permission denied");
  // The wording for an unknown code is left open. Emptiness is checked separately because
  // ends_in_space is false for an empty string.
  const std::string unknown = error_message(123456);
  EXPECT_FALSE(unknown.empty());
  EXPECT_FALSE(ends_in_space(unknown));
}
TEST(PlatformErrors, PathNotFoundIsEnoent) {
  EXPECT_EQ(path_not_found_code(), ENOENT);
}

TEST(PlatformFiles, RegularFileFollowsSymbolicLinks) {
  TempDir tmp;
  write_file(tmp / "f", "x");
  // Link targets are relative to the folder holding the link, not to the current folder. The last
  // link names itself, so resolving it ends in ELOOP.
  ASSERT_EQ(::symlink("f", (tmp / "to_file").c_str()), 0);
  ASSERT_EQ(::symlink(".", (tmp / "to_dir").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (tmp / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (tmp / "loop").c_str()), 0);
  EXPECT_TRUE(is_regular_file(tmp / "to_file"));
  EXPECT_FALSE(is_regular_file(tmp / "to_dir"));
  EXPECT_TRUE(is_directory(tmp / "to_dir"));
  EXPECT_FALSE(is_regular_file(tmp / "dangling"));
  EXPECT_FALSE(is_regular_file(tmp / "loop"));
  EXPECT_EQ(File::open_read(tmp / "loop").error().kind(), ErrorKind::FilesystemLoop);
  // The explicit length keeps the NUL inside the path. Handed on as a C string it would be cut to
  // "a" and name another file, so the call must refuse it.
  EXPECT_EQ(File::open_read(std::string("a\0b", 3)).error().kind(), ErrorKind::InvalidInput);
}

// A FIFO opens at once (no writer needed) and shows as no regular file, as a directory
// does.
TEST(PlatformFiles, FifoAndDirectoryOpenAsNoRegularFile) {
  TempDir tmp;
  // Nothing ever opens this FIFO for writing, so an open that waited for a writer would hang the
  // test instead of failing it.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  for (const std::string& path : {tmp / "fifo", tmp.path()}) {
    auto other = File::open_read(path);
    ASSERT_TRUE(other.has_value()) << path;
    EXPECT_FALSE(other->is_regular()) << path;
  }
}

// What reports no size (a FIFO here) is read to its end all the same, through every
// growth of the buffer.
TEST(PlatformFiles, ReadWholeFileGrowsPastTheReportedSize) {
  TempDir tmp;
  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string content(300 * 1024 + 5, '\0');
  // i * 7 alone repeats every 256 bytes; adding i / 4096 shifts each 4 KiB block, so byte 0 is 0
  // and byte 4096 is 1. A lost, repeated or swapped block then shows.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
  for (const bool large : {false, true}) {
    // Open before the reader, so that it never meets a FIFO without a writer.
    const int writer = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    // The content is larger than a pipe usually holds, so it must be written while the main thread
    // reads. Closing the writer at the end is what lets the reader see end of file.
    std::thread feed([&] {
      for (std::size_t at = 0; at < content.size();) {
        const auto n =
            ::write(writer, content.data() + at, std::min<std::size_t>(content.size() - at, 10000));
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(writer);
    });
    // The view points into a temporary result, so it is copied into a string before that temporary
    // dies at the end of the statement.
    const std::string read = large ? std::string(read_whole_file_large(fifo).value().view())
                                   : read_whole_file(fifo).value();
    // The thread uses this round's writer by reference and must be finished before the round ends.
    feed.join();
    EXPECT_TRUE(read == content) << large << " " << read.size();
  }
}

}  // namespace
}  // namespace romaudit::platform
