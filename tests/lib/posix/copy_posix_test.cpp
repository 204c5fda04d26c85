// The verified copy where the system stops a write half-way: the file-size limit.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <set>
#include <span>
#include <string>

#include "src/lib/copy/streamer.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

// Lowers this process's file-size limit (writes past it fail with EFBIG instead of
// ending the process) until the end of the scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    applied_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  bool applied() const { return applied_; }

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
  bool applied_ = false;
};

TEST(CopyVerifiedPosix, AWriteFailingHalfWayLeavesTheDestinationAsItWas) {
  test::TempDir in, out;
  const std::string content(3u << 20, 'r');
  test::write_file(in / "big.bin", content);
  test::write_file(out / "big.bin", "what was there");
  platform::Sha1 sha1;
  sha1.update(std::as_bytes(std::span(content)));
  const Sha1Digest verified{sha1.finish()};

  std::expected<void, IoError> copied;
  {
    FileSizeLimit limit(1u << 20);
    ASSERT_TRUE(limit.applied());
    copied = copy_verified(in / "big.bin", out / "big.bin", verified);
  }
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().raw_os_error(), EFBIG);
  EXPECT_EQ(test::read_file(out / "big.bin"), "what was there");
  EXPECT_EQ(test::names_in(out.path()), std::set<std::string>{"big.bin"});
}

}  // namespace
}  // namespace romaudit
