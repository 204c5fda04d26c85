#include "src/core/crc32.hpp"

#include <immintrin.h>
#include <zlib.h>

namespace romaudit {

namespace {

// The folding constants, derived from the polynomial rather than copied: x^n mod P
// bit-reflected (the CRC's bit order) and shifted up one, since the carry-less product
// of two reflected operands comes out one place low.
constexpr std::uint64_t kPolynomial = 0x1'04C1'1DB7;  // P, x^32 included

constexpr std::uint64_t reflect(std::uint64_t value, int bits) {
  std::uint64_t out = 0;
  for (int i = 0; i < bits; ++i) out |= ((value >> i) & 1) << (bits - 1 - i);
  return out;
}

constexpr std::uint64_t fold_constant(unsigned n) {
  std::uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if ((r >> 32) != 0) r ^= kPolynomial;
  }
  return reflect(r, 32) << 1;
}

// floor(x^64 / P), reflected: Barrett's multiplier.
constexpr std::uint64_t barrett_quotient() {
  // Long division of x^64, one bit of it brought down at a time.
  std::uint64_t q = 0;
  std::uint64_t rem = 0;
  for (int i = 64; i >= 0; --i) {
    rem = (rem << 1) | (i == 64 ? 1 : 0);
    if ((rem >> 32) != 0) {
      rem ^= kPolynomial;
      q |= std::uint64_t{1} << i;
    }
  }
  return reflect(q, 33);
}

// Lanes of 128 bits fold 1024 bits ahead (eight, the wide path), 512 bits ahead (four)
// and 128 bits ahead (one); then 64 bits and 32 bits down to the remainder.
constexpr std::uint64_t kFold1024Low = fold_constant(8 * 128 + 32);
constexpr std::uint64_t kFold1024High = fold_constant(8 * 128 - 32);
constexpr std::uint64_t kFold512Low = fold_constant(4 * 128 + 32);
constexpr std::uint64_t kFold512High = fold_constant(4 * 128 - 32);
constexpr std::uint64_t kFold128Low = fold_constant(128 + 32);
constexpr std::uint64_t kFold128High = fold_constant(128 - 32);
constexpr std::uint64_t kFold64 = fold_constant(64);
constexpr std::uint64_t kBarrettQuotient = barrett_quotient();
constexpr std::uint64_t kReflectedPolynomial = reflect(kPolynomial, 33);

// The fewest bytes worth folding: below it zlib's tables are as quick. The wide path
// wants two of its 128-byte steps.
constexpr std::size_t kFoldMinimum = 64;
constexpr std::size_t kWideMinimum = 256;

[[gnu::target("sse4.1,pclmul"), gnu::always_inline]] inline __m128i load(const std::byte* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

[[gnu::target("sse4.1,pclmul"), gnu::always_inline]] inline __m128i pair(std::uint64_t low,
                                                                         std::uint64_t high) {
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// x carried on by the distance of the constants' pair, added to the 128 bits there.
[[gnu::target("sse4.1,pclmul"), gnu::always_inline]] inline __m128i fold(__m128i x, __m128i next,
                                                                         __m128i k) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The CRC register from four lanes (the last 64 bytes folded so far) and the n bytes
// at p that follow them (a multiple of 16).
[[gnu::target("sse4.1,pclmul"), gnu::always_inline]] inline std::uint32_t finish(
    __m128i x0, __m128i x1, __m128i x2, __m128i x3, const std::byte* p, std::size_t n) {
  const __m128i k512 = pair(kFold512Low, kFold512High);
  for (; n >= 64; p += 64, n -= 64) {
    x0 = fold(x0, load(p), k512);
    x1 = fold(x1, load(p + 16), k512);
    x2 = fold(x2, load(p + 32), k512);
    x3 = fold(x3, load(p + 48), k512);
  }
  const __m128i k128 = pair(kFold128Low, kFold128High);
  x0 = fold(x0, x1, k128);
  x0 = fold(x0, x2, k128);
  x0 = fold(x0, x3, k128);
  for (; n >= 16; p += 16, n -= 16) x0 = fold(x0, load(p), k128);

  // 128 bits to 64: the low half carried 64 bits on, onto the high half.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i x = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(x0, k128, 0x10));
  // 64 bits to 32 more than the remainder.
  x = _mm_xor_si128(_mm_srli_si128(x, 4),
                    _mm_clmulepi64_si128(_mm_and_si128(x, low32), pair(kFold64, 0), 0x00));
  // Barrett's reduction to the remainder.
  const __m128i barrett = pair(kReflectedPolynomial, kBarrettQuotient);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

// The CRC register (not inverted) after n bytes, a multiple of 16 and at least 64.
[[gnu::target("sse4.1,pclmul")]] std::uint32_t fold_blocks(std::uint32_t state, const std::byte* p,
                                                           std::size_t n) {
  const __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  return finish(x0, load(p + 16), load(p + 32), load(p + 48), p + 64, n - 64);
}

#define ROMAUDIT_WIDE_TARGET gnu::target("avx2,pclmul,vpclmulqdq")

[[ROMAUDIT_WIDE_TARGET, gnu::always_inline]] inline __m256i load_wide(const std::byte* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[ROMAUDIT_WIDE_TARGET, gnu::always_inline]] inline __m256i fold_wide(__m256i x, __m256i next,
                                                                      __m256i k) {
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)),
      next);
}

// fold_blocks with eight lanes in four 256-bit registers, for at least 128 bytes.
[[ROMAUDIT_WIDE_TARGET]] std::uint32_t fold_blocks_wide(std::uint32_t state, const std::byte* p,
                                                        std::size_t n) {
  const __m256i k1024 = _mm256_set_epi64x(
      static_cast<long long>(kFold1024High), static_cast<long long>(kFold1024Low),
      static_cast<long long>(kFold1024High), static_cast<long long>(kFold1024Low));
  __m256i y0 = _mm256_xor_si256(load_wide(p),
                                _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(state)));
  __m256i y1 = load_wide(p + 32);
  __m256i y2 = load_wide(p + 64);
  __m256i y3 = load_wide(p + 96);
  for (p += 128, n -= 128; n >= 128; p += 128, n -= 128) {
    y0 = fold_wide(y0, load_wide(p), k1024);
    y1 = fold_wide(y1, load_wide(p + 32), k1024);
    y2 = fold_wide(y2, load_wide(p + 64), k1024);
    y3 = fold_wide(y3, load_wide(p + 96), k1024);
  }
  // To four lanes: each of the first 64 bytes' carried 512 bits onto its like in the
  // second 64.
  const __m128i k512 = pair(kFold512Low, kFold512High);
  const __m128i x0 = fold(_mm256_castsi256_si128(y0), _mm256_castsi256_si128(y2), k512);
  const __m128i x1 = fold(_mm256_extracti128_si256(y0, 1), _mm256_extracti128_si256(y2, 1), k512);
  const __m128i x2 = fold(_mm256_castsi256_si128(y1), _mm256_castsi256_si128(y3), k512);
  const __m128i x3 = fold(_mm256_extracti128_si256(y1, 1), _mm256_extracti128_si256(y3, 1), k512);
  return finish(x0, x1, x2, x3, p, n);
}

#undef ROMAUDIT_WIDE_TARGET

bool has_folding() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("pclmul");
}

bool has_wide_folding() {
  return has_folding() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}

crc32_detail::Path detect_best() {
  using crc32_detail::Path;
  return has_wide_folding() ? Path::WideFolding : has_folding() ? Path::Folding : Path::Zlib;
}

std::uint32_t zlib_crc(std::uint32_t crc, std::span<const std::byte> bytes) {
  // zlib takes a null pointer as a request for the starting value, whatever crc is.
  if (bytes.empty()) return crc;
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

}  // namespace

namespace crc32_detail {

Path best_path() {
  static const Path best = detect_best();
  return best;
}

bool supported(Path path) {
  switch (path) {
    case Path::Zlib:
      return true;
    case Path::Folding:
      return has_folding();
    case Path::WideFolding:
      return has_wide_folding();
  }
  return false;
}

std::uint32_t crc32_by(Path path, std::uint32_t crc, std::span<const std::byte> bytes) {
  const std::size_t n = bytes.size();
  std::size_t blocks = 0;
  // The register is the CRC inverted, as zlib keeps it between pieces.
  if (path == Path::WideFolding && n >= kWideMinimum) {
    blocks = n & ~std::size_t{15};
    crc = ~fold_blocks_wide(~crc, bytes.data(), blocks);
  } else if (path != Path::Zlib && n >= kFoldMinimum) {
    blocks = n & ~std::size_t{15};
    crc = ~fold_blocks(~crc, bytes.data(), blocks);
  }
  return zlib_crc(crc, bytes.subspan(blocks));
}

}  // namespace crc32_detail

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::byte> bytes) {
  return crc32_detail::crc32_by(crc32_detail::best_path(), crc, bytes);
}

}  // namespace romaudit
