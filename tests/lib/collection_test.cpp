// The collection run's scan: with -jobs a catalogue read beside the scan may ask for the
// CRC-32 or MD5 after some units were digested without them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/lib/cache/cache.hpp"
#include "src/lib/collection/collection.hpp"
#include "src/lib/input/files.hpp"
#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t byte : bytes) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

// What matching reads of the entries.
std::vector<std::string> digests(const std::vector<FileEntry>& files) {
  std::vector<std::string> out;
  for (const FileEntry& file : files) {
    std::string line = file.path + " " + hex(file.digest.bytes);
    if (file.alternate) line += " other " + hex(file.alternate->bytes);
    if (file.extra) {
      line += " size " + std::to_string(file.extra->size);
      if (file.extra->crc) line += " crc " + std::to_string(*file.extra->crc);
      if (file.extra->md5) line += " md5 " + hex(*file.extra->md5);
    }
    out.push_back(line);
  }
  return out;
}

// The order -jobs may give, forced: every unit is taken before the catalogue that asks
// for the CRC-32 and MD5 is read. The entries end as those of the run that read the
// catalogues first (-jobs 0); with a cache, the digests read late are kept, and the next
// run has them from its records without reading anything.
TEST(CollectionScan, DigestsAskedForAfterTheScanAreThoseAskedForBeforeIt) {
  TempDir dir;
  const std::string in = dir / "in";
  fs::create_directory(test::fs_path(in));
  write_file(in + "/a.bin", "alpha");
  write_file(in + "/cart.nes", "NES\x1a" + std::string(12, '\0') + "image");
  write_file(in + "/pack.zip", test::read_file(std::string(ROMAUDIT_TEST_ZIPS) + "/infozip.zip"));
  for (const char* name : {"a.bin", "cart.nes", "pack.zip"})
    fs::last_write_time(test::fs_path(in + "/" + name),
                        fs::file_time_type::clock::now() - std::chrono::hours(2));

  const unsigned all = kExtraAlternate | kExtraCrc | kExtraMd5;
  ScanOptions options;
  options.archives = true;
  options.threads = 2;
  std::atomic<unsigned> asked{all};
  options.extra_digests = &asked;
  auto before = scan_input(in, options);
  ASSERT_TRUE(before.has_value());
  ASSERT_EQ(before->size(), 5u);
  for (const FileEntry& file : *before)
    ASSERT_TRUE(file.extra && file.extra->crc && file.extra->md5);

  // Late: no catalogue had been read when the units were taken.
  cache::Cache kept;
  const auto late = [&](DigestStore* store) {
    asked = kExtraAlternate;
    options.cache = store;
    Listing listing;
    auto files = scan_input(in, options, nullptr, &listing);
    EXPECT_TRUE(files.has_value());
    asked = all;
    EXPECT_TRUE(add_missing_extra_digests(*files, listing, extra_digests_of(options), true, store));
    return std::move(*files);
  };
  EXPECT_EQ(digests(late(nullptr)), digests(*before));
  for (int run = 0; run < 2; ++run) {
    cache::ScanCache scan(kept, in, platform::absolute_path(in).value());
    EXPECT_EQ(digests(late(&scan)), digests(*before)) << run;
    scan.finish(false);
    // New bytes under the old stamp: only a file read again would show them.
    const auto stamp = fs::last_write_time(test::fs_path(in + "/a.bin"));
    write_file(in + "/a.bin", "ALPHA");
    fs::last_write_time(test::fs_path(in + "/a.bin"), stamp);
  }
}

}  // namespace
}  // namespace romaudit
