#include <filesystem>
#include <utility>

#include "tests/support/support.hpp"

namespace romaudit::test {

// Paths are bytes: hand them over unchanged.
std::filesystem::path fs_path(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string utf8_path(const std::filesystem::path& path) {
  return path.native();
}

}  // namespace romaudit::test

// ---- folders that refuse new files ----------------------------------------------

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

namespace romaudit::test {

namespace {

// Whether a new file can be made in the folder (and removes it again).
bool can_create_in(const std::string& dir) {
  const std::string probe = dir + "/.probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

bool set_immutable(const std::string& dir, bool on) {
#ifdef __linux__
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
#else
  (void)dir;
  (void)on;
  return false;
#endif
}

}  // namespace

RefusingFolder::RefusingFolder(std::string path) : path_(std::move(path)) {
  ::chmod(path_.c_str(), 0555);
  if (!can_create_in(path_)) {
    ok_ = true;
    return;
  }
  // Root creates files regardless of permissions, but not in an immutable folder.
  immutable_ = set_immutable(path_, true);
  ok_ = immutable_ && !can_create_in(path_);
}

RefusingFolder::~RefusingFolder() {
  if (immutable_) set_immutable(path_, false);
  ::chmod(path_.c_str(), 0755);
}

}  // namespace romaudit::test
