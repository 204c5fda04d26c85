// Copying into the output directory: the platform's tree creation, name rules and
// replacing copy, and copy_to_output over a Verification built by hand.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "src/lib/mod.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Error codes as each system gives them.
constexpr std::int32_t code(std::int32_t posix, std::int32_t windows) {
  return kWindows ? windows : posix;
}
const std::int32_t kNotFoundFile = code(ENOENT, 2);
const std::int32_t kNotFoundPath = code(ENOENT, 3);
const std::int32_t kAlreadyExists = code(EEXIST, 183);
const std::int32_t kAccessDenied = code(EACCES, 5);
const std::int32_t kIsDirectory = code(EISDIR, 5);

// Through the platform's own listing, which takes long paths on Windows too.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  auto listing = platform::DirectoryListing::open(dir);
  if (!listing) {
    ADD_FAILURE() << dir << ": " << listing.error().debug();
    return names;
  }
  while (auto next = listing->next()) {
    if (!*next) break;
    names.insert(**next);
  }
  return names;
}

// Makes the file read-only; false when this process may write it all the same
// (running as root on POSIX), where the check cannot be shown.
bool make_read_only(const std::string& path) {
  fs::permissions(fs::path(path),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  std::ofstream probe(fs::path(path), std::ios::app);
  return !probe.is_open();
}

TEST(ConfinedName, RefusesNamesThatLeaveTheFolderOrBecomeDevices) {
  struct Case {
    std::string_view name;
    bool posix;
    bool windows;
  };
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

TEST(ParentDirectory, FollowsThePlatformsRoots) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> parent;
    bool windows_only;
  };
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
    if (c.windows_only && !kWindows) continue;
    EXPECT_EQ(platform::parent_directory(c.path), c.parent) << c.path;
  }
}

TEST(CreateDirectoryAll, CreatesMissingAncestorsAndAcceptsExistingDirectories) {
  TempDir tmp;
  const std::string deep = tmp / "a/b/c";
  ASSERT_TRUE(platform::create_directory_all(deep).has_value());
  EXPECT_TRUE(fs::is_directory(fs::path(deep)));

  test::write_file(tmp / "a/keep.txt", "keep");
  ASSERT_TRUE(platform::create_directory_all(tmp / "a").has_value());
  ASSERT_TRUE(platform::create_directory_all(tmp / "a/b/").has_value());
  EXPECT_EQ(test::read_file(tmp / "a/keep.txt"), "keep");
}

TEST(CreateDirectoryAll, FailsOnFilesInTheWay) {
  TempDir tmp;
  const std::string file = tmp / "file";
  test::write_file(file, "x");

  auto onto = platform::create_directory_all(file);
  ASSERT_FALSE(onto.has_value());
  EXPECT_EQ(onto.error().raw_os_error(), kAlreadyExists);

  EXPECT_FALSE(platform::create_directory_all(tmp / "file/sub").has_value());
  EXPECT_EQ(test::read_file(file), "x");
}

TEST(CreateDirectoryAll, MissingDriveFailsToCreateTheWholeTree) {
  if (!kWindows) GTEST_SKIP() << "every POSIX path has an existing root";
  auto result = platform::create_directory_all("Q:\\romaudit\\missing");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().debug(),
            "Error { kind: Uncategorized, message: \"failed to create whole tree\" }");
}

TEST(CopyFileReplacing, CopiesWholeContentAndReplacesWithoutTemporaries) {
  TempDir in, out;
  std::string big;
  for (std::size_t i = 0; big.size() < (1u << 20) + 3; ++i) big += static_cast<char>(i * 131 % 256);
  const struct {
    std::string_view label;
    std::string old_content;  // empty: no file at the destination
    std::string new_content;
  } cases[] = {
      {"new file, binary, larger than one buffer", "", big},
      {"replaces a longer file", std::string(5000, 'o'), "short"},
      {"replaces with an empty file", "old", ""},
  };
  for (const auto& c : cases) {
    const std::string src = in / "src.bin";
    const std::string dst = out / "dst.bin";
    test::write_file(src, c.new_content);
    if (c.old_content.empty())
      fs::remove(fs::path(dst));
    else
      test::write_file(dst, c.old_content);

    ASSERT_TRUE(platform::copy_file_replacing(src, dst).has_value()) << c.label;
    EXPECT_EQ(test::read_file(dst), c.new_content) << c.label;
    EXPECT_EQ(test::read_file(src), c.new_content) << c.label;
    EXPECT_EQ(names_in(out.path()), std::set<std::string>{"dst.bin"}) << c.label;
  }
}

TEST(CopyFileReplacing, CarriesTheModificationTimeButNotReadOnly) {
  TempDir in, out;
  const std::string src = in / "src.bin";
  test::write_file(src, "content");
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(fs::path(src), when);
  make_read_only(src);

  const std::string dst = out / "dst.bin";
  ASSERT_TRUE(platform::copy_file_replacing(src, dst).has_value());
  const auto diff = fs::last_write_time(fs::path(dst)) - when;
  EXPECT_LT(std::chrono::abs(diff), std::chrono::seconds(2));
  EXPECT_NE(fs::status(fs::path(dst)).permissions() & fs::perms::owner_write, fs::perms::none);
  fs::permissions(fs::path(src), fs::perms::owner_write, fs::perm_options::add);
}

TEST(CopyFileReplacing, PathsBeyondTheClassicLimitWork) {
  TempDir in, out;
  std::string dir = out.path();
  while (dir.size() < 300)
    dir += "/folder with a rather long name, number " + std::to_string(dir.size());
  ASSERT_TRUE(platform::create_directory_all(dir).has_value());
  test::write_file(in / "src.bin", "long");
  ASSERT_TRUE(platform::copy_file_replacing(in / "src.bin", dir + "/dst.bin").has_value());
  ASSERT_TRUE(platform::copy_file_replacing(in / "src.bin", dir + "/dst.bin").has_value());
  EXPECT_EQ(names_in(dir), std::set<std::string>{"dst.bin"});
}

TEST(CopyFileReplacing, SameFileIsLeftIntact) {
  TempDir dir;
  const std::string file = dir / "game.bin";
  test::write_file(file, "precious");
  // The same file by the same text and by another spelling of its folder.
  for (const std::string& dst : {file, dir.path() + "/./game.bin"}) {
    ASSERT_TRUE(platform::copy_file_replacing(file, dst).has_value()) << dst;
    EXPECT_EQ(test::read_file(file), "precious") << dst;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"game.bin"}) << dst;
  }
}

TEST(CopyFileReplacing, FailuresGiveTheInPlaceErrorAndLeaveNoPartialFile) {
  struct Case {
    std::string_view label;
    std::string_view source;       // relative to the input folder
    std::string_view destination;  // relative to the output folder
    std::int32_t code;
  };
  const Case cases[] = {
      {"source missing", "gone.bin", "dst.bin", kNotFoundFile},
      {"destination folder missing", "src.bin", "missing/dst.bin", kNotFoundPath},
      {"destination is a directory", "src.bin", "dir", kIsDirectory},
  };
  for (const Case& c : cases) {
    TempDir in, out;
    test::write_file(in / "src.bin", "new");
    test::write_file(out / "dst.bin", "old");
    fs::create_directory(fs::path(out / "dir"));

    auto result =
        platform::copy_file_replacing(in / std::string(c.source), out / std::string(c.destination));
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error().raw_os_error(), c.code) << c.label;
    EXPECT_EQ(test::read_file(out / "dst.bin"), "old") << c.label;
    EXPECT_EQ(names_in(out.path()), (std::set<std::string>{"dir", "dst.bin"})) << c.label;
  }
}

#ifdef __linux__
// A file the kernel will not copy by itself (another file system, reported empty):
// the read loop must still carry the whole content.
TEST(CopyFileReplacing, FallsBackToReadingWhereTheKernelCannotCopy) {
  TempDir out;
  ASSERT_TRUE(platform::copy_file_replacing("/proc/version", out / "version").has_value());
  const std::string copied = test::read_file(out / "version");
  EXPECT_FALSE(copied.empty());
  EXPECT_EQ(copied, test::read_file("/proc/version"));
}
#endif

#ifndef _WIN32
TEST(CopyFileReplacing, SourceThatIsNoLongerAFileFailsWithoutBlocking) {
  TempDir in, out;
  const std::string fifo = in / "swapped.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto result = platform::copy_file_replacing(fifo, out / "dst.bin");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput);
  EXPECT_TRUE(names_in(out.path()).empty());
}
#endif

TEST(CopyFileReplacing, ReadOnlyDestinationIsPermissionDenied) {
  TempDir in, out;
  test::write_file(in / "src.bin", "new");
  const std::string dst = out / "dst.bin";
  test::write_file(dst, "old");
  // Windows refuses by the read-only attribute alone, even to administrators (and
  // under Wine run as root); POSIX lets root write, so there it cannot be shown.
  if (!make_read_only(dst) && !kWindows)
    GTEST_SKIP() << "this process may write read-only files (root)";

  auto result = platform::copy_file_replacing(in / "src.bin", dst);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().raw_os_error(), kAccessDenied);
  EXPECT_EQ(result.error().kind(), ErrorKind::PermissionDenied);
  EXPECT_EQ(test::read_file(dst), "old");
  EXPECT_EQ(names_in(out.path()), std::set<std::string>{"dst.bin"});
  fs::permissions(fs::path(dst), fs::perms::owner_write, fs::perm_options::add);
}

// copy_to_output over results built the way matching builds them.
class CopyToOutput : public ::testing::Test {
 protected:
  // Matches each listed file (name in the input folder) to the game's rom of that index.
  Verification verify(const std::vector<std::pair<std::size_t, std::size_t>>& matches,
                      const std::vector<std::string>& files) {
    inputs_.files.clear();
    for (const std::string& name : files)
      inputs_.files.push_back(FileEntry{in_ / name, Sha1Digest{}});
    Verification v;
    for (std::size_t i = 0; i < matches.size(); ++i) {
      const Game& game = inputs_.dat_file.game[matches[i].first];
      v.add_match(inputs_.files[i], game, game.rom[matches[i].second]);
    }
    v.finish(inputs_.dat_file);
    return v;
  }

  TempDir in_, out_;
  Inputs inputs_;
};

TEST_F(CopyToOutput, MissingSourceFailsAndLeavesNothingUnderTheRomName) {
  inputs_.dat_file.game = {Game{"Solo", {Rom{"solo.bin", ""}}}};
  const std::string out = out_ / "out";
  auto result = copy_to_output(verify({{0, 0}}, {"vanished.bin"}), out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().raw_os_error(), kNotFoundFile);
  EXPECT_TRUE(names_in(out).empty());
}

TEST_F(CopyToOutput, SkipsNamesThatWouldLeaveTheOutputDirectory) {
  const std::string rooted = in_ / "abs.bin";
  inputs_.dat_file.game = {
      Game{"../escape", {Rom{"a.bin", ""}, Rom{"b.bin", ""}}},
      Game{"Solo", {Rom{"../up.bin", ""}}},
      Game{"Rooted", {Rom{rooted, ""}}},
      Game{"Kept", {Rom{"kept.bin", ""}}},
  };
  for (const char* name : {"1", "2", "3", "4", "5"}) test::write_file(in_ / name, name);
  const std::string out = out_ / "out";
  auto result = copy_to_output(
      verify({{0, 0}, {0, 1}, {1, 0}, {2, 0}, {3, 0}}, {"1", "2", "3", "4", "5"}), out);
  ASSERT_TRUE(result.has_value()) << result.error().debug();
  EXPECT_EQ(names_in(out), std::set<std::string>{"kept.bin"});
  EXPECT_EQ(names_in(out_.path()), std::set<std::string>{"out"});
  EXPECT_EQ(names_in(in_.path()), (std::set<std::string>{"1", "2", "3", "4", "5"}));
}

TEST_F(CopyToOutput, EmptyOutputTextNamesNoDirectory) {
  auto result = copy_to_output(verify({}, {}), "");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().raw_os_error(), kNotFoundPath);
}

}  // namespace
}  // namespace romaudit
