// The platform's side of the copy: which names may become paths, parents, creating
// directory trees, and installing a written file.
#include "src/platform/copy.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

namespace fs = std::filesystem;
using test::kWindows;
using test::TempDir;

// raw_os_error carries the system's own number, which differs between the platforms.
const std::int32_t kAlreadyExists = kWindows ? 183 : EEXIST;

// Each name has a verdict for both platforms, and a run checks the column of its own. Many names
// are refused on Windows alone, because backslashes, colons, device names and trailing dots or
// spaces have no special meaning in a POSIX file name.
TEST(ConfinedName, RefusesNamesThatLeaveTheFolderOrBecomeDevices) {
  struct Case {
    std::string_view name;
    bool posix;
    bool windows;
  };
  // "COM10" and "CONSOLE.txt" are near misses: a device name has to match the whole stem, not just
  // its beginning. "sub/LPT9.bin" shows that later components count too, and "COM\xC2\xB9.bin"
  // ends its stem in a superscript one. The last case passes its length, 7, because a view made
  // from the bare literal would stop at the NUL.
  const Case cases[] = {
      {"Game (World).bin", true, true},
      {"sub/track 01.bin", true, true},
      {"..a", true, true},
      {"a..b", true, true},
      {"COM10", true, true},
      {"CONSOLE.txt", true, true},
      {"/etc/passwd", false, false},
      {"..", false, false},
      {"../x", false, false},
      {"a/../../x", false, false},
      {"a/..", false, false},
      {"a\\..\\x", true, false},
      {"..\\x", true, false},
      {"\\x", true, false},
      {"\\\\server\\share\\x", true, false},
      {"C:x", true, false},
      {"C:\\x", true, false},
      {"file.bin:stream", true, false},
      {"CON", true, false},
      {"con.txt", true, false},
      {"NUL .txt", true, false},
      {"sub/LPT9.bin", true, false},
      {"AuX", true, false},
      {"CONOUT$", true, false},
      {"COM\xC2\xB9.bin", true, false},
      {"name.", true, false},
      {"name ", true, false},
      {"dir./x", true, false},
      {"...", true, false},
      {std::string_view("a\0/../x", 7), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::is_confined_name(c.name), kWindows ? c.windows : c.posix) << c.name;
  }
}

// An empty parent and no parent are different answers: "a" lies in the current directory and gives
// "", while a root or the empty path gives nullopt.
TEST(ParentDirectory, FollowsThePlatformsRoots) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> parent;
    bool windows_only;
  };
  // "C:\a\b" loses its last separator but "C:\a" keeps it, since "C:" alone would name the drive's
  // current directory and not its root. A UNC share counts as a root, so "\\srv\share" has no
  // parent.
  const Case cases[] = {
      {"a/b", "a", false},
      {"a//b//", "a", false},
      {"a", "", false},
      {"/a", "/", false},
      {"/", std::nullopt, false},
      {"", std::nullopt, false},
      {"C:\\a\\b", "C:\\a", true},
      {"C:\\a", "C:\\", true},
      {"C:\\", std::nullopt, true},
      {"C:", std::nullopt, true},
      {"C:a", "C:", true},
      {"\\\\srv\\share\\a", "\\\\srv\\share\\", true},
      {"\\\\srv\\share", std::nullopt, true},
      {"\\\\?\\C:\\a", "\\\\?\\C:\\", true},
  };
  for (const Case& c : cases) {
    // On POSIX a backslash is an ordinary character, so these paths would split differently there.
    if (c.windows_only && !kWindows) continue;
    EXPECT_EQ(platform::parent_directory(c.path), c.parent) << c.path;
  }
}

TEST(CreateDirectoryAll, CreatesMissingAncestorsAndAcceptsExistingDirectories) {
  TempDir tmp;
  const std::string deep = tmp / "a/b/c";
  ASSERT_TRUE(platform::create_directory_all(deep).has_value());
  EXPECT_TRUE(fs::is_directory(fs::path(deep)));

  // The file proves that the calls below accept the existing directories as they are, without
  // emptying or replacing them; the second call also covers a trailing separator.
  test::write_file(tmp / "a/keep.txt", "keep");
  ASSERT_TRUE(platform::create_directory_all(tmp / "a").has_value());
  ASSERT_TRUE(platform::create_directory_all(tmp / "a/b/").has_value());
  EXPECT_EQ(test::read_file(tmp / "a/keep.txt"), "keep");
}

TEST(CreateDirectoryAll, FailsOnFilesInTheWay) {
  TempDir tmp;
  const std::string file = tmp / "file";
  test::write_file(file, "x");

  // With a file as the last component, the system's "already exists" code has to come through and
  // must not be taken for an existing directory.
  auto onto = platform::create_directory_all(file);
  ASSERT_FALSE(onto.has_value());
  EXPECT_EQ(onto.error().raw_os_error(), kAlreadyExists);

  // Here the file stands where a parent should be; the test asks only for a failure, not for a
  // certain code, and for the file to keep its content.
  EXPECT_FALSE(platform::create_directory_all(tmp / "file/sub").has_value());
  EXPECT_EQ(test::read_file(file), "x");
}

// Needs a machine without a drive Q. The error expected is the general one with its fixed message,
// not a code from the system.
TEST(CreateDirectoryAll, MissingDriveFailsToCreateTheWholeTree) {
  if (!kWindows) GTEST_SKIP() << "every POSIX path has an existing root";
  auto result = platform::create_directory_all("Q:\\romaudit\\missing");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().debug(),
            "Error { kind: Uncategorized, message: \"failed to create whole tree\" }");
}

// install replaces what is at the destination; install_new never does: what appeared
// there stays, and the temporary file goes.
TEST(ReplacingFile, InstallReplacesAndInstallNewNeverDoes) {
  TempDir tmp;
  const std::string taken = tmp / "taken.bin";
  test::write_file(taken, "old");
  // Writes "new" to a file meant for destination and hands it over by move, not yet installed. The
  // checks are EXPECT because ASSERT returns without a value, which a lambda with a result cannot
  // do.
  const auto written = [](const std::string& destination) {
    auto file = platform::ReplacingFile::create(destination);
    EXPECT_TRUE(file.has_value());
    EXPECT_TRUE(file->write(std::as_bytes(std::span(std::string_view("new")))).has_value());
    return std::move(*file);
  };

  auto refused = written(taken).install_new(std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::AlreadyExists);
  EXPECT_EQ(test::read_file(taken), "old");
  // Comparing the full set of names also catches a temporary file left behind by the refused
  // install.
  EXPECT_EQ(test::names_in(tmp.path()), std::set<std::string>{"taken.bin"});

  // With nothing at the destination install_new succeeds, and install then replaces the file that
  // install_new had refused to touch.
  ASSERT_TRUE(written(tmp / "fresh.bin").install_new(std::nullopt).has_value());
  ASSERT_TRUE(written(taken).install(std::nullopt).has_value());
  EXPECT_EQ(test::read_file(tmp / "fresh.bin"), "new");
  EXPECT_EQ(test::read_file(taken), "new");
  EXPECT_EQ(test::names_in(tmp.path()), (std::set<std::string>{"fresh.bin", "taken.bin"}));
}

}  // namespace
}  // namespace romaudit
