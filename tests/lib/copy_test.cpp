// Copying into the output directory: the verified copy of one file, and copy_to_output
// over a Verification built by hand.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "src/lib/copy/schedule.hpp"
#include "src/lib/copy/streamer.hpp"
#include "src/lib/mod.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::TempDir;

using test::kWindows;

// Error codes as each system gives them.
constexpr std::int32_t code(std::int32_t posix, std::int32_t windows) {
  return kWindows ? windows : posix;
}
const std::int32_t kNotFoundFile = code(ENOENT, 2);
const std::int32_t kNotFoundPath = code(ENOENT, 3);
const std::int32_t kAlreadyExists = code(EEXIST, 183);
const std::int32_t kAccessDenied = code(EACCES, 5);
const std::int32_t kIsDirectory = code(EISDIR, 5);

// The digest the scan gives the bytes (no header in the contents used here).
Sha1Digest digest_of(std::string_view bytes) {
  platform::Sha1 sha1;
  sha1.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  return Sha1Digest{sha1.finish()};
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

TEST(CopyFileVerified, CopiesWholeContentAndReplacesWithoutTemporaries) {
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

    ASSERT_TRUE(copy_verified(src, dst, digest_of(c.new_content)).has_value()) << c.label;
    EXPECT_EQ(test::read_file(dst), c.new_content) << c.label;
    EXPECT_EQ(test::read_file(src), c.new_content) << c.label;
    EXPECT_EQ(names_in(out.path()), std::set<std::string>{"dst.bin"}) << c.label;
  }
}

TEST(CopyFileVerified, CarriesTheModificationTimeButNotReadOnly) {
  TempDir in, out;
  const std::string src = in / "src.bin";
  test::write_file(src, "content");
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(fs::path(src), when);
  make_read_only(src);

  const std::string dst = out / "dst.bin";
  ASSERT_TRUE(copy_verified(src, dst, digest_of("content")).has_value());
  const auto diff = fs::last_write_time(fs::path(dst)) - when;
  EXPECT_LT(std::chrono::abs(diff), std::chrono::seconds(2));
  EXPECT_NE(fs::status(fs::path(dst)).permissions() & fs::perms::owner_write, fs::perms::none);
  fs::permissions(fs::path(src), fs::perms::owner_write, fs::perm_options::add);
}

TEST(CopyFileVerified, PathsBeyondTheClassicLimitWork) {
  TempDir in, out;
  std::string dir = out.path();
  while (dir.size() < 300)
    dir += "/folder with a rather long name, number " + std::to_string(dir.size());
  ASSERT_TRUE(platform::create_directory_all(dir).has_value());
  test::write_file(in / "src.bin", "long");
  ASSERT_TRUE(copy_verified(in / "src.bin", dir + "/dst.bin", digest_of("long")).has_value());
  ASSERT_TRUE(copy_verified(in / "src.bin", dir + "/dst.bin", digest_of("long")).has_value());
  EXPECT_EQ(names_in(dir), std::set<std::string>{"dst.bin"});
}

TEST(CopyFileVerified, SameFileIsLeftIntact) {
  TempDir dir;
  const std::string file = dir / "game.bin";
  test::write_file(file, "precious");
  // The same file by the same text and by another spelling of its folder.
  for (const std::string& dst : {file, dir.path() + "/./game.bin"}) {
    ASSERT_TRUE(copy_verified(file, dst, digest_of("precious")).has_value()) << dst;
    EXPECT_EQ(test::read_file(file), "precious") << dst;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"game.bin"}) << dst;
  }
}

TEST(CopyFileVerified, FailuresGiveTheInPlaceErrorAndLeaveNoPartialFile) {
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

    auto result = copy_verified(in / std::string(c.source), out / std::string(c.destination),
                                digest_of("new"));
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error().raw_os_error(), c.code) << c.label;
    EXPECT_EQ(test::read_file(out / "dst.bin"), "old") << c.label;
    EXPECT_EQ(names_in(out.path()), (std::set<std::string>{"dir", "dst.bin"})) << c.label;
  }
}

#ifdef __linux__
// A file whose reported size is 0 (on another file system): read to its end all the same.
TEST(CopyFileVerified, FileReportedEmptyIsReadToItsEnd) {
  TempDir out;
  const std::string version = test::read_file("/proc/version");
  ASSERT_TRUE(copy_verified("/proc/version", out / "version", digest_of(version)).has_value());
  const std::string copied = test::read_file(out / "version");
  EXPECT_FALSE(copied.empty());
  EXPECT_EQ(copied, version);
}
#endif

#ifndef _WIN32
TEST(CopyFileVerified, SourceThatIsNoLongerAFileFailsWithoutBlocking) {
  TempDir in, out;
  const std::string fifo = in / "swapped.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto result = copy_verified(fifo, out / "dst.bin", digest_of(""));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput);
  EXPECT_TRUE(names_in(out.path()).empty());
}
#endif

TEST(CopyFileVerified, ReadOnlyDestinationIsPermissionDenied) {
  TempDir in, out;
  test::write_file(in / "src.bin", "new");
  const std::string dst = out / "dst.bin";
  test::write_file(dst, "old");
  // Windows refuses by the read-only attribute alone, even to administrators (and
  // under Wine run as root); POSIX lets root write, so there it cannot be shown.
  if (!make_read_only(dst) && !kWindows)
    GTEST_SKIP() << "this process may write read-only files (root)";

  auto result = copy_verified(in / "src.bin", dst, digest_of("new"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().raw_os_error(), kAccessDenied);
  EXPECT_EQ(result.error().kind(), ErrorKind::PermissionDenied);
  EXPECT_EQ(test::read_file(dst), "old");
  EXPECT_EQ(names_in(out.path()), std::set<std::string>{"dst.bin"});
  fs::permissions(fs::path(dst), fs::perms::owner_write, fs::perm_options::add);
}

// The copy's bytes are checked against the digest the file was verified by, with the
// scan's header rule; anything else leaves the destination as it was.
TEST(CopyFileVerified, InstallsOnlyWhatDigestsAsVerified) {
  const std::string header = std::string("NES\x1a", 4) + std::string(12, '\0');
  const std::string headered = header + "cartridgecartridge";
  std::string image;  // several of the copy's pieces
  for (std::size_t i = 0; image.size() < (5u << 20) + 7; ++i)
    image += static_cast<char>(i * 7 % 251);
  const struct {
    std::string_view label;
    std::string content;
    Sha1Digest verified;
    std::string old_content;  // empty: no file at the destination
    bool installed;
  } cases[] = {
      {"headered file verified without its header", headered, digest_of("cartridgecartridge"), "",
       true},
      {"headered file against the digest of its whole bytes", headered, digest_of(headered), "",
       false},
      {"large headered file verified without its header", header + image, digest_of(image), "",
       true},
      {"large file changed in its last piece", image + "x", digest_of(image + "y"), "", false},
      {"16 bytes starting with the letters are digested whole", header, digest_of(header), "",
       true},
      {"other bytes than verified, new destination", "changed", digest_of("original"), "", false},
      {"other bytes than verified, existing destination", "changed", digest_of("original"), "old",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label));
    TempDir in, out;
    test::write_file(in / "src.bin", c.content);
    if (!c.old_content.empty()) test::write_file(out / "dst.bin", c.old_content);
    auto result = copy_verified(in / "src.bin", out / "dst.bin", c.verified);
    if (c.installed) {
      ASSERT_TRUE(result.has_value()) << result.error().debug();
      EXPECT_EQ(test::read_file(out / "dst.bin"), c.content);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::InvalidData);
    // The path follows, as the error renders it (backslashes doubled on Windows).
    EXPECT_TRUE(result.error().debug().starts_with(
        "Error { kind: InvalidData, message: \"file changed since it was verified: "))
        << result.error().debug();
    if (c.old_content.empty()) {
      EXPECT_TRUE(names_in(out.path()).empty());
    } else {
      EXPECT_EQ(names_in(out.path()), std::set<std::string>{"dst.bin"});
      EXPECT_EQ(test::read_file(out / "dst.bin"), c.old_content);
    }
  }
}

// A folder that takes no new file, with a writable file at the destination: written in
// place, cut to the new length, and still only with the verified bytes.
TEST(CopyFileVerified, FolderRefusingNewFilesIsWrittenInPlace) {
  TempDir in, out;
  test::write_file(in / "src.bin", "new content");
  test::write_file(in / "changed.bin", "not what was verified");
  test::write_file(out / "dst.bin", std::string(100, 'o'));
  test::RefusingFolder refusing(out.path());
  if (!refusing.ok()) GTEST_SKIP() << "no folder here refuses new files to this process";

  auto refused = copy_verified(in / "changed.bin", out / "dst.bin", digest_of("new content"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(test::read_file(out / "dst.bin"), std::string(100, 'o'));

  auto copied = copy_verified(in / "src.bin", out / "dst.bin", digest_of("new content"));
  ASSERT_TRUE(copied.has_value()) << copied.error().debug();
  EXPECT_EQ(test::read_file(out / "dst.bin"), "new content");
  EXPECT_EQ(names_in(out.path()), std::set<std::string>{"dst.bin"});

  // Nothing at the destination to write: the folder's own error.
  auto missing = copy_verified(in / "src.bin", out / "new.bin", digest_of("new content"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::PermissionDenied);
}

// copy_to_output over results built the way matching builds them.
class CopyToOutput : public ::testing::Test {
 protected:
  // Matches each listed file (name in the input folder) to the game's rom of that index.
  Verification verify(const std::vector<std::pair<std::size_t, std::size_t>>& matches,
                      const std::vector<std::string>& files) {
    inputs_.files.clear();
    // The digest and size of what the file holds now, as the scan would have found them.
    for (const std::string& name : files) {
      const std::string path = in_ / name;
      const std::string content = test::exists(path) ? test::read_file(path) : std::string();
      FileEntry& entry =
          inputs_.files.emplace_back(path, test::exists(path) ? digest_of(content) : Sha1Digest{});
      entry.size = content.size();
    }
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
  inputs_.dat_file.game = {Game{.name = "Solo", .rom = {Rom{"solo.bin", ""}}}};
  const std::string out = out_ / "out";
  auto result = copy_to_output(verify({{0, 0}}, {"vanished.bin"}), out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().raw_os_error(), kNotFoundFile);
  EXPECT_TRUE(names_in(out).empty());
}

// "<stem><n>.bin", built in place (MinGW's -O3 warns on chained concatenations).
std::string numbered(std::string_view stem, std::size_t n) {
  std::string name(stem);
  name += std::to_string(n);
  name += ".bin";
  return name;
}

// One after the other, or (with -jobs) prepared side by side: the first failure in
// catalogue order still ends the run with every earlier copy in place and no later one,
// whichever order the copies were prepared in; a folder comes only after the copies
// before it.
class CopyToOutputThreads : public CopyToOutput,
                            public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CopyToOutputThreads, FirstFailureLeavesEarlierCopiesAndNoLaterOne) {
  std::vector<Game> games;
  std::vector<std::pair<std::size_t, std::size_t>> matches;
  std::vector<std::string> files;
  // The catalogue's texts are views: they need a home that outlives the run.
  std::deque<std::string> texts;
  for (std::size_t i = 0; i < 12; ++i) {
    const std::string name = numbered("f", i);
    const std::string& game = texts.emplace_back(numbered("G", i));
    const std::string& rom = texts.emplace_back(numbered("r", i));
    games.push_back(Game{.name = game, .rom = {Rom{rom, ""}}});
    matches.emplace_back(i, 0);
    files.push_back(name);
    // Large early files, so that later ones are ready first.
    test::write_file(in_ / name,
                     std::string(i < 5 ? (3u << 20) : 100u, static_cast<char>('a' + i)));
  }
  games.push_back(Game{.name = "Pair", .rom = {Rom{"p1.bin", ""}, Rom{"p2.bin", ""}}});
  matches.emplace_back(12, 0);
  files.push_back("pair.bin");
  test::write_file(in_ / "pair.bin", "pair");
  inputs_.dat_file.game = games;
  Verification verification = verify(matches, files);
  test::write_file(in_ / "f6.bin", "changed since it was verified");
  const std::string out = out_ / "out";

  auto result = copy_to_output(std::move(verification), out, GetParam());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::InvalidData);
  std::set<std::string> expected;
  for (std::size_t i = 0; i < 6; ++i) expected.insert(numbered("r", i));
  EXPECT_EQ(names_in(out), expected);
  EXPECT_EQ(test::read_file(out + "/r4.bin"), std::string(3u << 20, 'e'));
}

// The job count: none (the plain run), or the run's -jobs.
INSTANTIATE_TEST_SUITE_P(SequentialOrSideBySide, CopyToOutputThreads, ::testing::Values(0u, 4u));

// The progress line's second stage: what will be copied, then each copy once in place.
class RecordingObserver final : public ProgressObserver {
 public:
  void on_listed(std::uint64_t files, std::uint64_t total) override {
    events += "listed " + std::to_string(files) + " " + std::to_string(total) + ";";
  }
  void on_file_started(std::string_view path, std::uint64_t size) override {
    events += std::string(platform::file_name(path)) + " " + std::to_string(size) + ";";
  }
  void on_bytes(std::uint64_t count) override { bytes += count; }
  void on_file_finished() override { ++finished; }

  std::string events;
  std::uint64_t bytes = 0;
  std::size_t finished = 0;
};

TEST_P(CopyToOutputThreads, TellsTheObserverWhatItCopies) {
  inputs_.dat_file.game = {Game{.name = "Two", .rom = {Rom{"a.bin", ""}, Rom{"b.bin", ""}}}};
  test::write_file(in_ / "x.bin", std::string(1000, 'x'));
  test::write_file(in_ / "y.bin", std::string(24, 'y'));
  RecordingObserver observer;
  auto result = copy_to_output(verify({{0, 0}, {0, 1}}, {"x.bin", "y.bin"}), out_ / "out",
                               GetParam(), &observer);
  ASSERT_TRUE(result.has_value()) << result.error().debug();
  EXPECT_EQ(observer.events, "listed 2 1024;x.bin 1000;y.bin 24;");
  EXPECT_EQ(observer.bytes, 1024u);
  EXPECT_EQ(observer.finished, 2u);
}

TEST_F(CopyToOutput, SkipsNamesThatWouldLeaveTheOutputDirectory) {
  const std::string rooted = in_ / "abs.bin";
  inputs_.dat_file.game = {
      Game{.name = "../escape", .rom = {Rom{"a.bin", ""}, Rom{"b.bin", ""}}},
      Game{.name = "Solo", .rom = {Rom{"../up.bin", ""}}},
      Game{.name = "Rooted", .rom = {Rom{rooted, ""}}},
      Game{.name = "Kept", .rom = {Rom{"kept.bin", ""}}},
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
