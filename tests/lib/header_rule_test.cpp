// The header rules applied to a stream, whatever the pieces it comes in.
#include "src/lib/input/header_rule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace romaudit {
namespace {

Sha1Digest sha1_of(std::string_view bytes) {
  platform::Sha1 sha1;
  sha1.update(std::as_bytes(std::span(bytes)));
  return Sha1Digest{sha1.finish()};
}

TEST(HeaderRule, SameDigestWhateverThePieceSizes) {
  const std::string header = "NES\x1a" + std::string(12, '\x01');
  struct Case {
    std::string stream;
    std::string digested;
    bool skipped;
  };
  const Case cases[] = {
      {"", "", false},
      {"NE", "NE", false},
      {header, header, false},  // 16 bytes: nothing after the header, digested whole
      {header + "Z", "Z", true},
      {header + std::string(300, 'x'), std::string(300, 'x'), true},
      {"nes\x1a" + std::string(40, 'y'), "nes\x1a" + std::string(40, 'y'), false},
  };
  platform::Sha1 sha1;
  HeaderRuleDigest digest(sha1);  // one digester for every stream: each starts afresh
  for (const Case& c : cases) {
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{3}, std::size_t{16}, std::size_t{17}, std::size_t{4096}}) {
      const auto bytes = std::as_bytes(std::span(c.stream));
      for (std::size_t at = 0; at < bytes.size(); at += piece)
        digest.update(bytes.subspan(at, std::min(piece, bytes.size() - at)));
      EXPECT_EQ(digest.finish(), sha1_of(c.digested)) << c.stream.size() << " by " << piece;
      EXPECT_EQ(digest.header_skipped(), c.skipped) << c.stream.size() << " by " << piece;
    }
  }
}

// The collection rules: the NES rule's digest as before, and beside it the other one
// (the whole stream's for NES, the headerless one for the other systems), whatever the
// pieces and with or without the size given first.
TEST(HeaderRule, CollectionRulesGiveTheOtherDigest) {
  const auto with_at = [](std::size_t size, std::size_t offset, std::string_view bytes) {
    std::string s(size, 'd');
    s.replace(offset, bytes.size(), bytes);
    return s;
  };
  using namespace std::string_view_literals;
  struct Case {
    std::string name;
    std::string stream;
    std::size_t header;  // what the collection rule leaves out; 0: no other digest
    bool sized = false;  // the rule needs the size
  };
  const std::string eight_zero(8, '\0');
  const Case cases[] = {
      {"nes", "NES\x1a" + std::string(40, 'n'), 0},
      {"7800", with_at(300, 1, "ATARI7800"), 128},
      {"7800 at 0", with_at(300, 0, "ATARI7800"), 0},
      {"lynx", with_at(100, 0, "LYNX"), 64},
      {"lynx bs9", with_at(100, 6, "BS9"), 64},
      {"lynx header only", with_at(64, 0, "LYNX"), 0},
      {"fds", with_at(40, 0, "FDS\x1a"sv), 16},
      {"fds without 1a", with_at(40, 0, "FDS!"), 0},
      {"snes fig", with_at(1024 + 512, 22, eight_zero), 512, true},
      {"snes smc", with_at(2048 + 512, 22, "\xaa\xbb\x04\0\0\0\0\0"sv), 512, true},
      {"snes ufo", with_at(1024 + 512, 22, "SUPERUFO"), 512, true},
      {"snes size off", with_at(1024 + 511, 22, "SUPERUFO"), 0, true},
      {"snes bare", with_at(2048, 22, eight_zero), 0, true},
      {"pce", with_at(1024, 0, "\x40\0\0\0\0\0\0\0\xaa\xbb\x02"sv), 512},
      {"pce wrong", with_at(1024, 0, "\x40\0\0\0\0\0\0\0\xaa\xbb\x03"sv), 0},
      {"plain", std::string(2000, 'p'), 0},
  };
  platform::Sha1 sha1;
  platform::Sha1 other;
  HeaderRuleDigest digest(sha1, nullptr, &other);
  for (const Case& c : cases) {
    const bool nes = c.name == "nes";
    for (const bool give_size : {true, false}) {
      for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        if (give_size) digest.expect_size(c.stream.size());
        const auto bytes = std::as_bytes(std::span(c.stream));
        for (std::size_t at = 0; at < bytes.size(); at += piece)
          digest.update(bytes.subspan(at, std::min(piece, bytes.size() - at)));
        const std::string where = c.name + " by " + std::to_string(piece);
        EXPECT_EQ(digest.finish(), sha1_of(nes ? c.stream.substr(16) : c.stream)) << where;
        // A rule that asks for the size applies only when it is given.
        const std::size_t header = c.sized && !give_size ? 0 : c.header;
        if (nes) {
          ASSERT_TRUE(digest.alternate_digest()) << where;
          EXPECT_EQ(*digest.alternate_digest(), sha1_of(c.stream)) << where;
          EXPECT_FALSE(digest.alternate_headerless());
        } else if (header == 0) {
          EXPECT_FALSE(digest.alternate_digest()) << where;
        } else {
          ASSERT_TRUE(digest.alternate_digest()) << where;
          EXPECT_EQ(*digest.alternate_digest(), sha1_of(c.stream.substr(header))) << where;
          EXPECT_TRUE(digest.alternate_headerless());
        }
      }
    }
  }
}

}  // namespace
}  // namespace romaudit
