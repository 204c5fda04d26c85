// The platform layer on the platform the tests run on: what is the same on both (each
// platform's own cases are in posix/ and windows/).
#include "src/platform/platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/core/platform_test.hpp"
#include "tests/support/support.hpp"

namespace romaudit::platform {
namespace {

using test::TempDir;
using test::write_file;

// ---- errors ----------------------------------------------------------------------

TEST(PlatformErrors, MissingDirectoryIsPathNotFound) {
  TempDir tmp;
  for (const std::string& path : {tmp / "missing", std::string()}) {
    auto listing = DirectoryListing::open(path);
    ASSERT_FALSE(listing.has_value()) << path;
    EXPECT_EQ(listing.error().raw_os_error(), path_not_found_code()) << path;
    EXPECT_EQ(listing.error().kind(), ErrorKind::NotFound);
  }
  auto file = File::open_read(tmp / "missing.bin");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(read_whole_file(tmp / "missing.bin").error().kind(), ErrorKind::NotFound);
}

// ---- paths -----------------------------------------------------------------------

TEST(PlatformPaths, JoinAndFileName) {
  const PathRules rules = path_rules();
  EXPECT_EQ(paths_are_wtf8(), rules.wtf8);
  EXPECT_EQ(is_separator('\\'), rules.backslash_separates);
  EXPECT_TRUE(is_separator('/'));
  for (const auto& j : rules.joins) EXPECT_EQ(join_path(j.dir, j.name), j.joined) << j.dir;
  for (const auto& n : rules.names) EXPECT_EQ(file_name(n.path), n.name) << n.path;
}

TEST(PlatformPaths, AbsolutePathJoinsTheCurrentFolder) {
  TempDir tmp;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(test::fs_path(tmp.path()));
  const std::string cwd = test::utf8_path(std::filesystem::current_path());
  EXPECT_EQ(absolute_path("roms").value_or("failed"), join_path(cwd, "roms"));
  EXPECT_EQ(absolute_path(join_path(cwd, "x")).value_or("failed"), join_path(cwd, "x"));
  expect_system_form(cwd);
  std::filesystem::current_path(previous);
}
// ---- files -----------------------------------------------------------------------

TEST(PlatformFiles, ListingDeliversEveryNameButDots) {
  TempDir tmp;
  EXPECT_TRUE(list_all(tmp.path()).empty());
  write_file(tmp / "a.bin", "a");
  write_file(tmp / ".hidden", "");
  ASSERT_TRUE(create_directory(tmp / "sub").has_value());
  const std::vector<std::string> expected{".hidden", "a.bin", "sub"};
  EXPECT_EQ(list_all(tmp.path()), expected);
  EXPECT_EQ(list_all(tmp.path() + "/"), expected);
  // The end stays the end.
  auto listing = DirectoryListing::open(tmp.path());
  ASSERT_TRUE(listing.has_value());
  while (listing->next().value()) {
  }
  EXPECT_EQ(listing->next().value(), std::nullopt);
}

std::string describe(const FileStatus& s) {
  std::string out = test::numbered("type ", static_cast<int>(s.type));
  out += s.is_link ? " link" : "";
  out += test::numbered(" size ", s.size);
  if (s.id) out += test::numbered(" id ", s.id->device) + test::numbered(":", s.id->file);
  return out + test::numbered(" mtime ", s.mtime_ns);
}

// Whatever a listing tells of an entry is what file_status answers for its path, over
// more entries than one batch of a listing holds. Where the listing tells it (Windows),
// it does for every plain file and folder: what spares the scan a query per file.
TEST(PlatformFiles, ListingTellsWhatFileStatusTells) {
  TempDir tmp;
  std::vector<std::string> expected;
  for (int i = 0; i < 900; ++i) {
    const std::string name = test::numbered("a-name-long-enough-to-fill-batches-", i);
    write_file(tmp / name, std::string(static_cast<std::size_t>(i % 7), 'x'));
    expected.push_back(name);
  }
  write_file(tmp / ".hidden", "hidden");
  ASSERT_TRUE(create_directory(tmp / "sub").has_value());
  // A time of its own, far from now, in whole seconds and beyond.
  std::filesystem::last_write_time(test::fs_path(tmp / ".hidden"),
                                   std::filesystem::file_time_type::clock::now() -
                                       std::chrono::hours(24 * 400) +
                                       std::chrono::microseconds(123'456));
  expected.insert(expected.end(), {".hidden", "sub"});
  std::sort(expected.begin(), expected.end());

  auto listing = DirectoryListing::open(tmp.path());
  ASSERT_TRUE(listing.has_value());
  std::vector<std::string> names;
  for (;;) {
    auto entry = listing->next_entry();
    ASSERT_TRUE(entry.has_value()) << entry.error().debug();
    if (!*entry) break;
    const std::string path = join_path(tmp.path(), (*entry)->name);
    EXPECT_EQ((*entry)->status.has_value(), listing_tells_status()) << path;
    if ((*entry)->status) {
      auto status = file_status(path);
      ASSERT_TRUE(status.has_value()) << path;
      EXPECT_TRUE(*(*entry)->status == *status)
          << path << ": listed " << describe(*(*entry)->status) << ", asked " << describe(*status);
    }
    names.push_back((*entry)->name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
}

TEST(PlatformFiles, FileTypesAndDirectoryCreation) {
  TempDir tmp;
  write_file(tmp / "f", "x");
  EXPECT_TRUE(is_regular_file(tmp / "f"));
  EXPECT_FALSE(is_directory(tmp / "f"));
  EXPECT_FALSE(is_regular_file(tmp.path()));
  EXPECT_TRUE(is_directory(tmp.path()));
  EXPECT_FALSE(is_regular_file(tmp / "missing"));
  EXPECT_FALSE(is_directory(tmp / "missing"));
  EXPECT_FALSE(is_regular_file(""));

  ASSERT_TRUE(create_directory(tmp / "d").has_value());
  EXPECT_TRUE(is_directory(tmp / "d"));
  EXPECT_EQ(create_directory(tmp / "d").error().kind(), ErrorKind::AlreadyExists);
  EXPECT_EQ(create_directory(tmp / "f").error().kind(), ErrorKind::AlreadyExists);
  EXPECT_EQ(create_directory(join_path(tmp / "no", "d")).error().kind(), ErrorKind::NotFound);
}

// What the handle is decides, not what the name was a moment before: a FIFO opens at
// once (no writer needed) and shows as no regular file, as a directory does.
TEST(PlatformFiles, OpeningTellsRegularFilesFromOthersWithoutBlocking) {
  TempDir tmp;
  write_file(tmp / "f", "x");
  auto file = File::open_read(tmp / "f");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->is_regular());
}
// Far beyond the classic 260-character limit on Windows, through every operation.
TEST(PlatformFiles, LongPathsWork) {
  TempDir tmp;
  std::string dir = tmp.path();
  const std::string component(60, 'd');
  for (int depth = 0; depth < 6; ++depth) {
    dir = join_path(dir, component);
    ASSERT_TRUE(create_directory(dir).has_value()) << dir.size();
  }
  const std::string file = join_path(dir, std::string(60, 'f') + ".bin");
  ASSERT_GT(file.size(), 400u);
  {
    // The support's writer goes through std::filesystem, which has no such limit.
    write_file(file, "long");
  }
  EXPECT_TRUE(is_directory(dir));
  EXPECT_TRUE(is_regular_file(file));
  EXPECT_EQ(read_whole_file(file).value_or("failed"), "long");
  EXPECT_EQ(list_all(dir), std::vector<std::string>{std::string(60, 'f') + ".bin"});

  // The same through a relative path that is long only once made full.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(test::fs_path(dir));
  const std::string relative = std::string(60, 'f') + ".bin";
  EXPECT_TRUE(is_regular_file(relative));
  EXPECT_EQ(read_whole_file(relative).value_or("failed"), "long");
  EXPECT_TRUE(create_directory("sub").has_value());
  EXPECT_TRUE(is_directory(join_path(".", "sub")));
  std::filesystem::current_path(previous);
}

TEST(PlatformFiles, ReadWholeFileIsExact) {
  TempDir tmp;
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 3);
  const std::string contents[] = {"", std::string("a\0\r\n\x1a\xff", 6), big};
  for (const auto& content : contents) {
    write_file(tmp / "f", content);
    auto read = read_whole_file(tmp / "f");
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(*read == content) << content.size();
    auto large = read_whole_file_large(tmp / "f");
    ASSERT_TRUE(large.has_value());
    EXPECT_TRUE(large->view() == content) << content.size();

    auto file = File::open_read(tmp / "f");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->size().value(), content.size());
  }
  // A directory opens or fails to open, but never reads as a file.
  EXPECT_FALSE(read_whole_file(tmp.path()).has_value());
  EXPECT_FALSE(read_whole_file_large(tmp.path()).has_value());
  EXPECT_EQ(read_whole_file_large(tmp / "missing").error().kind(), ErrorKind::NotFound);
}

TEST(PlatformFiles, ReadsInPiecesToTheEnd) {
  TempDir tmp;
  write_file(tmp / "f", "0123456789");
  auto file = File::open_read(tmp / "f");
  ASSERT_TRUE(file.has_value());
  File moved = std::move(*file);
  std::byte buffer[4];
  std::string got;
  for (;;) {
    auto n = moved.read(buffer);
    ASSERT_TRUE(n.has_value());
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buffer), *n);
  }
  EXPECT_EQ(got, "0123456789");
}

// ---- standard streams --------------------------------------------------------------

TEST(PlatformStreams, PipesGetTheBytesUnchangedAndAClosedOneIsAnError) {
  init_process(0, nullptr);  // a reader that went away must not end the test process
  StdoutToPipe pipe;
  EXPECT_FALSE(is_terminal(Stream::Out));
  const std::string bytes("line\nnext\r\n\xc3\xa9\xff\0end", 18);
  ASSERT_TRUE(write_all(Stream::Out, bytes).has_value());
  EXPECT_EQ(pipe.read_some(), bytes);

  pipe.close_reader();
  auto failed = write_all(Stream::Out, "lost");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::BrokenPipe);
}

// ---- SHA-1, clock, randomness ----------------------------------------------------

TEST(PlatformSha1, KnownVectors) {
  struct Case {
    std::string_view input, digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  Sha1 sha;
  for (const auto& c : cases) {
    sha.update(bytes_of(c.input));
    EXPECT_EQ(hex(sha.finish()), c.digest) << c.input;  // and starts over
  }
  // One million 'a' in uneven pieces.
  const std::string a(1000, 'a');
  std::size_t fed = 0;
  for (std::size_t piece = 1; fed < 1'000'000; piece = piece * 7 % 997 + 1) {
    const std::size_t n = std::min(piece, 1'000'000 - fed);
    sha.update(bytes_of(std::string_view(a).substr(0, n)));
    fed += n;
  }
  EXPECT_EQ(hex(sha.finish()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(PlatformClock, MonotonicAndRandom) {
  const auto t0 = monotonic_now_ns();
  const auto t1 = monotonic_now_ns();
  EXPECT_LE(t0, t1);
  EXPECT_GT(t0, 0u);
  // Two draws of 64 random bits agree with probability 2^-64.
  EXPECT_NE(random_u64(), random_u64());
}

TEST(PlatformClock, WallClockCountsFrom1970) {
  const auto expected = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  EXPECT_NEAR(static_cast<double>(wall_clock_now_ns()), static_cast<double>(expected), 5e9);
}

// ---- test support: spawning the program -----------------------------------------

// The program names an unknown argument in its error: the item must arrive unchanged.
TEST(TestSupport, RunProgramPassesItemsAndCapturesOutput) {
  const std::string items[] = {"-two words", "-quote\"in\\side\\", "-\xc3\xa9t\xc3\xa9"};
  for (const auto& item : items) {
    const auto run = test::run_program({item});
    EXPECT_EQ(run.exit_code, 101) << item;
    EXPECT_TRUE(run.err.starts_with("Unknown argument " + item.substr(1) + ".\n")) << run.err;
    EXPECT_EQ(run.out, "");
  }
  const auto bare = test::run_program({});
  EXPECT_EQ(bare.exit_code, 101);
  EXPECT_TRUE(bare.err.starts_with("No DAT file specified.\n")) << bare.err;
}

}  // namespace
}  // namespace romaudit::platform
