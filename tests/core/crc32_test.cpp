/*
 * Checks the CRC-32 code against zlib, which reference() calls directly. paths() lists the public
 * function and each path the processor supports, and every test runs through that list, naming the
 * entry in its failure messages. Input comes from generators with fixed seeds, so a failure can be
 * repeated.
 */
#include "src/core/crc32.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace romaudit {
namespace {

using Crc = std::function<std::uint32_t(std::uint32_t, std::span<const std::byte>)>;

struct NamedPath {
  const char* name;
  Crc crc;
};

// Every way the CRC is made here: the chosen one, and each path on its own that the
// processor has.
std::vector<NamedPath> paths() {
  using crc32_detail::Path;
  std::vector<NamedPath> all = {{"crc32_update", crc32_update}};
  const std::pair<const char*, Path> each[] = {
      {"zlib", Path::Zlib}, {"folding", Path::Folding}, {"wide folding", Path::WideFolding}};
  for (const auto& [name, path] : each) {
    // Skipped, not failed: a run covers only what its processor can execute.
    if (!crc32_detail::supported(path)) continue;
    // path is captured by value because the function outlives the local array it comes from.
    all.push_back({name, [path](std::uint32_t crc, std::span<const std::byte> bytes) {
                     return crc32_detail::crc32_by(path, crc, bytes);
                   }});
  }
  return all;
}

// crc32_z takes its length as a size_t, so no span has to be cut up for it.
std::uint32_t reference(std::uint32_t crc, std::span<const std::byte> bytes) {
  return static_cast<std::uint32_t>(
      ::crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::vector<std::byte> random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::byte> bytes(n);
  for (std::byte& b : bytes) b = static_cast<std::byte>(random());
  return bytes;
}

TEST(Crc32, CheckValueAndEmptyInput) {
  constexpr std::string_view kCheck = "123456789";
  for (const auto& [name, crc_of] : paths()) {
    // 0xCBF43926 is the published check value of CRC-32 for these nine digits, so this does not
    // depend on zlib being right.
    EXPECT_EQ(crc_of(0, std::as_bytes(std::span(kCheck))), 0xCBF43926u) << name;
    // An empty piece leaves the CRC as it is, even without a pointer.
    EXPECT_EQ(crc_of(0x12345678u, {}), 0x12345678u) << name;
  }
}

TEST(Crc32, MatchesZlibAtEveryLengthAndAlignment) {
  // The 64 spare bytes leave room for the longest case: offset 15 plus 2^20 + 15 bytes ends at
  // 2^20 + 30.
  const std::vector<std::byte> data = random_bytes((1u << 20) + 64, 1);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  // Many steps, with and without a last partial step (64 or 128 bytes) and lane.
  for (std::size_t n : {1023u, 4096u, 65536u + 7u, 65536u + 48u, 65536u + 112u, (1u << 20) + 15u})
    lengths.push_back(n);
  for (const auto& [name, crc_of] : paths()) {
    // The nonzero seed checks going on from an earlier CRC, not just starting afresh.
    for (std::uint32_t seed : {0u, 0xDEADBEEFu}) {
      // Sixteen offsets in a row reach every alignment within 16 bytes, wherever the vector's
      // memory begins.
      for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t n : lengths) {
          const auto bytes = std::span(data).subspan(offset, n);
          ASSERT_EQ(crc_of(seed, bytes), reference(seed, bytes))
              << name << ", length " << n << ", offset " << offset << ", seed " << seed;
        }
      }
    }
  }
}

TEST(Crc32, AnySplitIntoPiecesGivesTheWholeCrc) {
  const std::vector<std::byte> data = random_bytes(200'000, 2);
  const std::uint32_t whole = reference(0, data);
  std::mt19937 random(3);
  for (const auto& [name, crc_of] : paths()) {
    for (int round = 0; round < 40; ++round) {
      // Small pieces in some rounds, large in others; empty pieces now and then.
      std::uniform_int_distribution<std::size_t> piece(0, round % 2 == 0 ? 200 : 20'000);
      std::uint32_t crc = 0;
      // Each piece starts from the CRC of those before it. An empty piece leaves rest as it was
      // and the loop draws again.
      for (std::span<const std::byte> rest = data; !rest.empty();) {
        // The last draw may exceed what is left, and first(n) must stay within rest.
        const std::size_t n = std::min(piece(random), rest.size());
        crc = crc_of(crc, rest.first(n));
        rest = rest.subspan(n);
      }
      ASSERT_EQ(crc, whole) << name << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace romaudit
