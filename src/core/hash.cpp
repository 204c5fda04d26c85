/*
 * Hashes byte strings with SipHash under a 128-bit key that is drawn on first use and kept until
 * the process ends. seeded_hash fetches that key and runs the 1-3 round variant; the functions in
 * detail run the same template with the caller's key, so their results can be repeated. Values
 * from seeded_hash change between runs and must not be stored or compared across processes.
 */
#include "src/core/hash.hpp"

#include <bit>
#include <chrono>
#include <cstring>
#include <random>

namespace romaudit {

namespace {

std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v;
  // Copying lets p have any alignment.
  std::memcpy(&v, p, sizeof v);
  // SipHash reads its words as little-endian, so a big-endian machine swaps them to get the same
  // hash.
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

template <int CRounds, int DRounds>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t size) {
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
             k1 ^ 0x7465646279746573ull};
  const auto* p = static_cast<const unsigned char*>(data);
  // The size rounded down to a multiple of 8: for 13 bytes whole is 8, and the other 5 go into the
  // last block.
  const std::size_t whole = size & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le64(p + i);
    s.v3 ^= m;
    for (int r = 0; r < CRounds; ++r) s.round();
    s.v0 ^= m;
  }
  // The last block: the remaining bytes, and the length's low byte on top.
  std::uint64_t b = static_cast<std::uint64_t>(size) << 56;
  const unsigned char* t = p + whole;
  // Each case falls through to the bytes below it: with 3 left, t[2], t[1] and t[0] land at bits
  // 16, 8 and 0. With none left, b holds the length alone and is still mixed in.
  switch (size & 7) {
    case 7:
      b |= std::uint64_t{t[6]} << 48;
      [[fallthrough]];
    case 6:
      b |= std::uint64_t{t[5]} << 40;
      [[fallthrough]];
    case 5:
      b |= std::uint64_t{t[4]} << 32;
      [[fallthrough]];
    case 4:
      b |= std::uint64_t{t[3]} << 24;
      [[fallthrough]];
    case 3:
      b |= std::uint64_t{t[2]} << 16;
      [[fallthrough]];
    case 2:
      b |= std::uint64_t{t[1]} << 8;
      [[fallthrough]];
    case 1:
      b |= std::uint64_t{t[0]};
      break;
    default:
      break;
  }
  s.v3 ^= b;
  for (int r = 0; r < CRounds; ++r) s.round();
  s.v0 ^= b;
  s.v2 ^= 0xff;
  for (int r = 0; r < DRounds; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

struct Key {
  std::uint64_t k0, k1;
};

// 64 bits from the system's random source, which the standard library reaches without
// the platform layer. Without a source the key still varies per process and per run.
std::uint64_t random_word() {
  try {
    std::random_device source;
    const std::uint64_t high = source();
    // random_device yields 32-bit values here, so two draws fill the word.
    return (high << 32) ^ source();
  } catch (...) {
    // Only its address is used, which varies where the system randomises load addresses.
    static int anchor = 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<std::uint64_t>(now) * 0x9E3779B97F4A7C15u ^
           reinterpret_cast<std::uintptr_t>(&anchor);
  }
}

const Key& process_key() {
  // A function-local static is initialised exactly once, even with concurrent callers.
  static const Key key{random_word(), random_word()};
  return key;
}

}  // namespace

std::uint64_t seeded_hash(const void* data, std::size_t size) {
  const Key& key = process_key();
  return siphash<1, 3>(key.k0, key.k1, data, size);
}

namespace detail {

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t size) {
  return siphash<1, 3>(k0, k1, data, size);
}

std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t size) {
  return siphash<2, 4>(k0, k1, data, size);
}

}  // namespace detail

}  // namespace romaudit
