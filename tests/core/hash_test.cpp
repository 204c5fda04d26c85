/*
 * Checks the hash at two levels: the raw SipHash functions against fixed values under keys passed
 * in, and the seeded functions, which take no key from the caller, only by comparing one result
 * with another. The seeded tests therefore hold no expected numbers; they look at equal and
 * changed bytes, several threads and different string types. counting_bytes builds messages for
 * the vector tests and for the comparison of keys.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "src/core/hash.hpp"

namespace romaudit {
namespace {

// Byte i holds the low eight bits of i, so counting_bytes(3) is 00 01 02. The first byte is a NUL,
// so the result must travel with its size.
std::string counting_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i);
  return s;
}

// The key 00 01 .. 0f of the published SipHash test vectors.
constexpr std::uint64_t kK0 = 0x0706050403020100ull;
// Each half is eight key bytes read little-endian: 08 09 .. 0f becomes 0x0f0e0d0c0b0a0908.
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ull;

TEST(SipHash, PublishedVectors24) {
  // Message 00 01 .. (n-1) under the key above.
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {0, 0x726fdb47dd0e0e31ull},
      {1, 0x74f839c593dc67fdull},
      {15, 0xa129ca6149be45e5ull},
  };
  for (const auto& [n, expected] : cases) {
    const std::string m = counting_bytes(n);
    EXPECT_EQ(detail::siphash24(kK0, kK1, m.data(), m.size()), expected) << n;
  }
}

// The lengths cover SipHash's 8-byte steps: 7 bytes are tail only, 8 are one word with an empty
// tail, 20 are two words and four bytes.
TEST(SipHash, ReferenceVectors13) {
  // Computed with an independent SipHash-1-3 under the all-zero key.
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"a", 0x407448d2b89b1813ull},
      {"abcdefg", 0x6db12aae9070f506ull},
      {"abcdefgh", 0x3f7b849c0b8e35eaull},
      {"0123456789abcdefghij", 0xc39bc23d6720e4daull},
      {counting_bytes(15), 0xf30eb725bb91c9eaull},
      {counting_bytes(64), 0x75e05fd5bbc870c6ull},
  };
  for (const auto& [m, expected] : cases) {
    EXPECT_EQ(detail::siphash13(0, 0, m.data(), m.size()), expected) << m.size();
  }
}

TEST(SeededHash, EqualInputsHashEqualAndTheKeyMatters) {
  const std::array<std::uint8_t, 20> digest{0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b,
                                            0x0d, 0x32, 0x55, 0xbf, 0xef, 0x95, 0x60,
                                            0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};
  const auto copy = digest;
  EXPECT_EQ(seeded_hash(digest.data(), digest.size()), seeded_hash(copy.data(), copy.size()));

  auto changed = digest;
  // Flips one bit of the last byte, 0x09 to 0x08, which lies in the four bytes left over after two
  // whole words.
  changed[19] ^= 1;
  EXPECT_NE(seeded_hash(digest.data(), digest.size()), seeded_hash(changed.data(), changed.size()));

  // Every byte and the length take part.
  EXPECT_NE(seeded_hash("ab", 2), seeded_hash("ba", 2));
  // Both sizes are explicit because the second input ends in a real NUL; padding with zeros alone
  // would make the two collide.
  EXPECT_NE(seeded_hash("a", 1), seeded_hash("a\0", 2));

  // A different key gives a different function.
  const std::string m = counting_bytes(20);
  // One key half changes at a time, so a hash that ignored either half would fail.
  EXPECT_NE(detail::siphash13(0, 0, m.data(), m.size()),
            detail::siphash13(1, 0, m.data(), m.size()));
  EXPECT_NE(detail::siphash13(0, 0, m.data(), m.size()),
            detail::siphash13(0, 1, m.data(), m.size()));
}

TEST(SeededHash, SameKeyOnEveryThread) {
  const std::string m = "shared key";
  // Sized before the threads start: each thread writes only its own element, so no lock is needed
  // as long as the vector does not grow.
  std::vector<std::uint64_t> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = seeded_hash(m.data(), m.size()); });
  }
  for (auto& t : threads) t.join();
  for (const auto h : seen) EXPECT_EQ(h, seen[0]);
}

TEST(SeededHash, StringFunctorIsTransparent) {
  std::unordered_set<std::string, SeededStringHash, std::equal_to<>> names{"alpha", "beta"};
  EXPECT_TRUE(names.contains(std::string_view("alpha")));
  EXPECT_FALSE(names.contains(std::string_view("gamma")));
  // A lookup by view finds a stored string only if both types hash alike.
  EXPECT_EQ(SeededStringHash{}("beta"), SeededStringHash{}(std::string("beta")));
}

}  // namespace
}  // namespace romaudit
