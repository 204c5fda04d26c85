// Whole runs with -cache: the report is the one a run without the cache prints, the
// cache stands in for reading only unchanged, settled files, and no damaged or
// foreign file at the cache's path is trusted or lost.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "src/core/io_error.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

using test::mask_timing;

namespace fs = std::filesystem;
using test::run_program;
using test::TempDir;
using test::write_file;

// Settled long ago, as a collection usually is: the cache may stand in for these.
void set_old_time(const std::string& path) {
  fs::last_write_time(test::fs_path(path),
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
}

// Replaces the file's bytes and gives it back its size and time: only reading it
// again tells it changed.
void rewrite_keeping_stamp(const std::string& path, std::string_view bytes) {
  const auto time = fs::last_write_time(test::fs_path(path));
  ASSERT_EQ(fs::file_size(test::fs_path(path)), bytes.size());
  write_file(path, bytes);
  fs::last_write_time(test::fs_path(path), time);
}

// Made at build time by make_archives.py.
std::string archives(const std::string& name) {
  return std::string(ROMAUDIT_TEST_ARCHIVES) + "/" + name;
}

class CacheRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string header = "NES\x1a" + std::string(12, '\0');
    std::string games;
    const auto game = [&](std::string_view name, std::string_view rom, std::string_view bytes) {
      games += test::dat_game(name, test::dat_rom(rom, bytes));
    };
    game("Solo", "solo.bin", "solo content");
    game("Cart", "cart.nes", "cartridge program data");
    game("Other", "other.bin", "other content");
    game("Empty", "empty.bin", "");
    game("Short", "short.nes", header);  // 16 bytes: too short for the header rule
    write_file(dir / "set.dat", test::datafile(games));
    fs::create_directory(test::fs_path(dir / "in"));
    put("solo.bin", "solo content");
    put("cart.nes", header + "cartridge program data");
    put("misnamed.bin", "other content");
    put("empty.bin", "");
    put("short.nes", header);
    put("unknown.bin", "unknown!");
  }

  void put_archive(const std::string& name) {
    fs::copy_file(test::fs_path(archives(name)), test::fs_path(dir / ("in/" + name)));
    set_old_time(dir / ("in/" + name));
  }

  void put(const std::string& name, std::string_view bytes) {
    write_file(dir / ("in/" + name), bytes);
    set_old_time(dir / ("in/" + name));
  }

  test::RunResult run(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-dat", "set.dat", "-input", "in"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto result = run_program(args, dir.path());
    result.out = mask_timing(result.out);
    return result;
  }
  test::RunResult run_cached() { return run({"-cache", "digests.cache"}); }

  TempDir dir;
};

// The property: whatever the collection went through, the run with the cache prints
// what the run without it prints, and says nothing more.
TEST_F(CacheRun, ReportIsTheSameWithAndWithoutTheCache) {
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"first run", [] {}},
      {"unchanged", [] {}},
      {"a file added", [&] { put("solo-copy.bin", "solo content"); }},
      {"a file removed", [&] { fs::remove(test::fs_path(dir / "in/misnamed.bin")); }},
      {"a file changed", [&] { put("unknown.bin", "other content, longer"); }},
      {"a file renamed",
       [&] {
         fs::rename(test::fs_path(dir / "in/cart.nes"), test::fs_path(dir / "in/cart2.nes"));
       }},
      {"unchanged again", [] {}},
  };
  for (const auto& [label, change] : steps) {
    change();
    const auto plain = run();
    const auto cached = run_cached();
    EXPECT_EQ(cached.exit_code, plain.exit_code) << label;
    EXPECT_EQ(cached.out, plain.out) << label;
    EXPECT_EQ(cached.err, "") << label;
    EXPECT_EQ(plain.err, "") << label;
    // The digesting threads share the cache.
    const auto parallel = run({"-cache", "digests.cache", "-jobs", "3"});
    EXPECT_EQ(parallel.out, plain.out) << label;
    EXPECT_EQ(parallel.err, "") << label;
  }
  EXPECT_TRUE(test::exists(dir / "digests.cache"));
}

TEST_F(CacheRun, OnlyASettledUnchangedFileIsNotReadAgain) {
  const auto before = run_cached();
  ASSERT_EQ(before.err, "");

  // Same path, size, time and identity: the stored digest stands, the file is not read.
  rewrite_keeping_stamp(dir / "in/solo.bin", "SOLO CONTENT");
  EXPECT_EQ(run_cached().out, before.out);

  // The same stamp on another file (a new identity): read again.
  write_file(dir / "in/new.tmp", "SOLO CONTENT");
  fs::last_write_time(test::fs_path(dir / "in/new.tmp"),
                      fs::last_write_time(test::fs_path(dir / "in/solo.bin")));
  fs::rename(test::fs_path(dir / "in/new.tmp"), test::fs_path(dir / "in/solo.bin"));
  const auto replaced = run_cached();
  EXPECT_EQ(replaced.out, run().out);
  EXPECT_NE(replaced.out, before.out);

  // A file modified just before it was read may change again within its time stamp's
  // granularity: its record is not trusted on the next run.
  write_file(dir / "in/unknown.bin", "solo content");
  ASSERT_EQ(run_cached().out, run().out);
  rewrite_keeping_stamp(dir / "in/unknown.bin", "SOLO CONTENT");
  EXPECT_EQ(run_cached().out, run().out);
}

// With archives, an unchanged archive's members come from the cache: the archive's
// directory is read, no member is decompressed. Bytes changed inside it under its old
// stamp therefore go unseen, by design, which is how the test sees that nothing was
// decoded; a new time has it read again. Damaged members are never taken from it.
TEST_F(CacheRun, MembersOfAnUnchangedArchiveAreNotDecompressedAgain) {
  const std::string knight = test::read_file(archives("src/knight.nes"));
  const auto game = [](std::string_view name, std::string_view bytes) {
    return test::dat_game(name, test::dat_rom(name, bytes));
  };
  write_file(
      dir / "set.dat",
      test::datafile(game("alpha.bin", test::read_file(archives("src/alpha.bin"))) +
                     game("beta.bin", test::read_file(archives("src/beta.bin"))) +
                     game("knight.nes", knight.substr(16)) + game("solo.bin", "solo content")));
  // Sound zip and solid 7z; a damaged and an encrypted member; a structure that cannot be
  // read (digested whole).
  for (const char* name :
       {"games.zip", "games.7z", "damaged.zip", "encrypted.zip", "truncated.zip"})
    put_archive(name);
  const std::vector<std::string> cached = {"-archives", "-cache", "digests.cache"};
  const std::vector<std::string> parallel = {"-archives", "-cache", "digests.cache", "-jobs", "3"};
  const auto expect_same = [&](const test::RunResult& want, const char* label) {
    for (const auto& args : {cached, parallel, cached}) {
      const auto got = run(args);
      EXPECT_EQ(got.exit_code, want.exit_code) << label;
      EXPECT_EQ(got.out, want.out) << label;
      EXPECT_EQ(got.err, want.err) << label;
    }
  };
  const auto plain = run({"-archives"});
  ASSERT_NE(plain.err, "");  // the damaged members are warned of, with the cache too
  expect_same(plain, "unchanged");
  // Nothing changed: the cache file is not even written again.
  const auto identity = platform::file_identity(dir / "digests.cache");
  ASSERT_TRUE(identity);
  run(cached);
  EXPECT_EQ(platform::file_identity(dir / "digests.cache"), identity);

  // One byte of compressed data changed in each, the stamps kept.
  const auto flip = [&](const std::string& name, std::size_t offset) {
    std::string bytes = test::read_file(dir / ("in/" + name));
    ASSERT_LT(offset, bytes.size());
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x55);
    rewrite_keeping_stamp(dir / ("in/" + name), bytes);
  };
  const std::string zip = test::read_file(dir / "in/games.zip");
  const auto le16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at]) |
                                    static_cast<unsigned char>(zip[at + 1]) << 8);
  };
  flip("games.zip", 30 + le16(26) + le16(28) + 100);  // inside the first member's data
  flip("games.7z", 32 + 100);                         // inside the packed stream
  const auto damaged = run({"-archives"});
  ASSERT_NE(damaged.out, plain.out);
  expect_same(plain, "changed in place");

  // A new time: read again, and the damage shows.
  for (const char* name : {"games.zip", "games.7z"}) {
    fs::last_write_time(test::fs_path(dir / ("in/" + std::string(name))),
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  expect_same(damaged, "rewritten");
}

TEST_F(CacheRun, DamagedOrForeignCacheFilesAreNotTrustedNorLost) {
  ASSERT_EQ(run_cached().err, "");
  const std::string sound = test::read_file(dir / "digests.cache");
  // Now the cache's digest of this file is wrong: trusting any damaged copy would show.
  rewrite_keeping_stamp(dir / "in/solo.bin", "SOLO CONTENT");
  const auto plain = run();

  const std::string path = "digests.cache";
  const std::string quoted = platform::quote_path(path);
  std::string flipped = sound;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 4);
  std::string other_version = sound;
  other_version[8] = 3;
  struct Case {
    const char* label;
    std::string contents;
    std::string reason;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"truncated", sound.substr(0, sound.size() - 1), "damaged digest cache: truncated", true},
      {"flipped bit", flipped, "damaged digest cache: checksum mismatch", true},
      {"other version", other_version,
       "digest cache of format version 3 (this program uses 1 and 2)", true},
      {"the DAT", test::read_file(dir / "set.dat"), "not a digest cache", false},
      {"empty", "", "", true},
  };
  for (const Case& c : cases) {
    write_file(dir / path, c.contents);
    const auto damaged = run_cached();
    EXPECT_EQ(damaged.exit_code, 0) << c.label;
    EXPECT_EQ(damaged.out, plain.out) << c.label;
    EXPECT_EQ(damaged.err, c.reason.empty() ? "" : "Warning: " + quoted + ": " + c.reason + "\n")
        << c.label;
    if (c.replaced) {
      const auto next = run_cached();
      EXPECT_EQ(next.err, "") << c.label;
      EXPECT_EQ(next.out, plain.out) << c.label;
    } else {
      EXPECT_EQ(test::read_file(dir / path), c.contents) << c.label;
    }
  }

  // A folder at the path is left alone; a missing folder for the file is not made.
  fs::remove(test::fs_path(dir / path));
  fs::create_directory(test::fs_path(dir / path));
  const auto folder = run_cached();
  EXPECT_EQ(folder.out, plain.out);
  EXPECT_EQ(folder.err, "Warning: " + quoted + ": is a folder, not a digest cache\n");
  EXPECT_TRUE(fs::is_empty(test::fs_path(dir / path)));

  // A missing folder for the file is refused before the scan, and not made.
  const std::string nested = platform::join_path("missing", "digests.cache");
  const auto missing = run({"-cache", nested});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: " +
                             IoError::with_message(
                                 ErrorKind::NotFound,
                                 "-cache names a file in a folder that does not exist: " + nested)
                                 .debug() +
                             "\n");
  EXPECT_FALSE(test::exists(dir / "missing"));
}

TEST_F(CacheRun, ARunThatFailsBeforeTheReportWritesNoCache) {
  const auto failed =
      run_program({"-dat", "absent.dat", "-input", "in", "-cache", "digests.cache"}, dir.path());
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_FALSE(test::exists(dir / "digests.cache"));
  const auto usage = run_program({"-help"});
  EXPECT_NE(usage.out.find("-cache"), std::string::npos);
}

TEST_F(CacheRun, TwoRunsAtOnceLeaveAReadableCache) {
  for (int i = 0; i < 200; ++i)
    put("bulk-" + std::to_string(i) + ".bin", std::string(4096, static_cast<char>(i)));
  const auto plain = run();
  for (int round = 0; round < 3; ++round) {
    test::RunResult first, second;
    std::thread other([&] { second = run_cached(); });
    first = run_cached();
    other.join();
    EXPECT_EQ(first.out, plain.out);
    EXPECT_EQ(second.out, plain.out);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(second.err, "");
  }
  const auto after = run_cached();
  EXPECT_EQ(after.err, "");
  EXPECT_EQ(after.out, plain.out);
}

std::string md5_hex(std::string_view bytes) {
  platform::Md5 md5;
  md5.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  std::string hex;
  for (const std::uint8_t byte : md5.finish()) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// A collection run keeps the CRC-32 and MD5 its catalogues ask for: a later run that
// asks for them again reads nothing, one that asks for one not kept reads each file
// once and the records keep both; a changed file is read again. Each cached run prints
// what a run without the cache prints over the bytes it would have read.
TEST_F(CacheRun, CollectionRunsKeepTheCrcAndMd5TheirCataloguesAskFor) {
  fs::remove_all(test::fs_path(dir / "in"));
  fs::create_directory(test::fs_path(dir / "in"));
  put("a.bin", "alpha");
  put("b.bin", "beta");
  put_archive("games.zip");
  const std::string member = test::read_file(archives("src/alpha.bin"));
  const auto write_catalogue = [&](const char* name, const auto& digest) {
    write_file(dir / name,
               "clrmamepro ( name Set )\n"
               "game ( name A rom ( name a.bin size 5 " +
                   digest("alpha") +
                   " ) )\n"
                   "game ( name B rom ( name b.bin size 4 " +
                   digest("beta") +
                   " ) )\n"
                   "game ( name games rom ( name alpha.bin size " +
                   std::to_string(member.size()) + " " + digest(member) + " ) )\n");
  };
  write_catalogue("crc.dat", [](std::string_view bytes) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", test::crc32_of(bytes));
    return "crc " + std::string(text);
  });
  write_catalogue("md5.dat", [](std::string_view bytes) { return "md5 " + md5_hex(bytes); });
  const auto dats = [&](const char* catalogue, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-dats", catalogue, "-input", "in", "-archives"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto result = run_program(args, dir.path());
    result.out = mask_timing(result.out);
    return result;
  };
  const auto expect_cached = [&](const char* catalogue, const test::RunResult& want,
                                 const char* label) {
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{"-cache", "digests.cache"},
          std::vector<std::string>{"-cache", "digests.cache", "-jobs", "3"}}) {
      const auto got = dats(catalogue, more);
      EXPECT_EQ(got.exit_code, want.exit_code) << label << " " << more.size();
      EXPECT_EQ(got.out, want.out) << label << " " << more.size();
      EXPECT_EQ(got.err, want.err) << label << " " << more.size();
    }
  };
  const auto by_crc = dats("crc.dat");
  ASSERT_NE(by_crc.out.find("Found 3 complete games"), std::string::npos) << by_crc.out;
  const auto by_md5 = dats("md5.dat");
  ASSERT_NE(by_md5.out.find("Found 3 complete games"), std::string::npos) << by_md5.out;
  expect_cached("crc.dat", by_crc, "first");
  // Only a cache with CRC-32s or MD5s takes the second format version.
  EXPECT_EQ(test::read_file(dir / "digests.cache")[8], 2);

  // Bytes changed under the old stamps go unseen: nothing is read, not even the
  // archive's members.
  rewrite_keeping_stamp(dir / "in/a.bin", "ALPHA");
  std::string zip = test::read_file(dir / "in/games.zip");
  const auto le16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at]) |
                                    static_cast<unsigned char>(zip[at + 1]) << 8);
  };
  const std::size_t inside = 30 + le16(26) + le16(28) + 100;  // the first member's data
  zip[inside] = static_cast<char>(zip[inside] ^ 0x55);
  rewrite_keeping_stamp(dir / "in/games.zip", zip);
  expect_cached("crc.dat", by_crc, "crc again");

  // No MD5 kept: each file is read once, and shows its new bytes.
  const auto md5_now = dats("md5.dat");
  ASSERT_NE(md5_now.out, by_md5.out);
  expect_cached("md5.dat", md5_now, "md5 later");
  const auto crc_now = dats("crc.dat");

  // b.bin's record now holds both: neither catalogue has it read.
  rewrite_keeping_stamp(dir / "in/b.bin", "BETA");
  expect_cached("md5.dat", md5_now, "md5 again");
  expect_cached("crc.dat", crc_now, "crc kept");

  // A new time: read again.
  put("b.bin", "BETA");
  const auto changed = dats("crc.dat");
  ASSERT_NE(changed.out, crc_now.out);
  expect_cached("crc.dat", changed, "changed");
}

}  // namespace
}  // namespace romaudit
