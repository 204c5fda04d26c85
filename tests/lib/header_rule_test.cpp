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

}  // namespace
}  // namespace romaudit
