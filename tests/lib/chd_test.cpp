#include "src/lib/input/chd.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace romaudit {
namespace {

// A header as a CHD of this version writes it: every byte after the version numbered,
// so that a digest read from the wrong offset shows.
std::vector<std::byte> header(std::uint32_t length, std::uint32_t version) {
  std::vector<std::byte> out(length < 16 ? 16 : length);
  const char magic[] = "MComprHD";
  for (std::size_t i = 0; i < 8; ++i) out[i] = std::byte(magic[i]);
  for (std::size_t i = 0; i < 4; ++i) {
    out[8 + i] = std::byte(length >> (24 - 8 * i) & 0xFF);
    out[12 + i] = std::byte(version >> (24 - 8 * i) & 0xFF);
  }
  for (std::size_t i = 16; i < out.size(); ++i) out[i] = std::byte(i);
  return out;
}

Sha1Digest numbered_from(std::size_t offset) {
  Sha1Digest digest;
  for (std::size_t i = 0; i < digest.bytes.size(); ++i)
    digest.bytes[i] = static_cast<std::uint8_t>(offset + i);
  return digest;
}

TEST(Chd, ReadsTheWholeContentsSha1OfEachVersion) {
  const struct {
    std::uint32_t version, length;
    std::size_t sha1;
  } cases[] = {{3, 120, 80}, {4, 108, 48}, {5, 124, 84}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto head = header(c.length, c.version);
    auto digest = chd_content_sha1(head);
    ASSERT_TRUE(digest) << digest.error().debug();
    EXPECT_EQ(*digest, numbered_from(c.sha1));
    // A longer head (the scan's usual kChdHeadSize, or more) reads the same.
    head.resize(kChdHeadSize + 100);
    EXPECT_EQ(chd_content_sha1(head), numbered_from(c.sha1));
    // One byte short of the header is a truncated file.
    head.resize(c.length - 1);
    ASSERT_FALSE(chd_content_sha1(head));
    EXPECT_EQ(chd_content_sha1(head).error().debug(), "CHD header truncated");
  }
}

TEST(Chd, RefusesForeignHeaders) {
  const auto whole = header(124, 5);
  auto renamed = whole;
  renamed[0] = std::byte{'m'};
  const struct {
    std::vector<std::byte> head;
    const char* reason;
  } cases[] = {
      {{}, "CHD header truncated"},
      {std::vector<std::byte>(whole.begin(), whole.begin() + 5), "CHD header truncated"},
      {renamed, "not a CHD file"},
      {std::vector<std::byte>(3, std::byte{'P'}), "not a CHD file"},
      {header(76, 2), "CHD version 2 is not supported"},
      {header(124, 6), "CHD version 6 is not supported"},
      {header(120, 5), "CHD header length 120 does not fit its version"},
      {header(124, 3), "CHD header length 124 does not fit its version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto digest = chd_content_sha1(c.head);
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().debug(), c.reason);
  }
}

}  // namespace
}  // namespace romaudit
