#include "src/core/utf8.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace romaudit {

bool is_valid_utf8(std::string_view bytes) {
  // Catalogues, names and messages are mostly ASCII: whole 64-byte (with SSE2) or 32-byte
  // blocks of it are passed over with one test; any other byte starts a sequence that is
  // decoded strictly.
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // 64 bytes a test; the bytes' top bits are the mask.
    while (n - i >= 64) {
      const auto* at = reinterpret_cast<const __m128i*>(bytes.data() + i);
      const __m128i any =
          _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                       _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
      if (_mm_movemask_epi8(any) != 0) break;
      i += 64;
    }
#endif
    while (n - i >= 32) {
      std::uint64_t w[4];
      std::memcpy(w, bytes.data() + i, sizeof w);
      if (((w[0] | w[1] | w[2] | w[3]) & kHigh) != 0) break;
      i += 32;
    }
    const std::size_t block_end = n - i >= 32 ? i + 32 : n;
    while (i < block_end && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    if (i == block_end) continue;
    const Utf8Char c = decode_utf8(bytes, i, Utf8Mode::Strict);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

void Utf8Checker::advance(std::string_view so_far) {
  if (!valid_) return;
  // Back to the last byte that is no continuation byte: a character starts there, and
  // a sequence cut there is invalid either way. Valid text has at most three
  // continuation bytes in a row; after more, any cut does.
  std::size_t cut = so_far.size();
  for (std::size_t n = 0; n < 4 && cut > checked_; ++n) {
    --cut;
    if ((static_cast<unsigned char>(so_far[cut]) & 0xC0) != 0x80) break;
  }
  if (cut <= checked_) return;
  valid_ = is_valid_utf8(so_far.substr(checked_, cut - checked_));
  checked_ = cut;
}

bool Utf8Checker::finish(std::string_view whole) {
  if (valid_) valid_ = is_valid_utf8(whole.substr(checked_));
  checked_ = whole.size();
  return valid_;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10ffff) c = 0xfffd;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

}  // namespace romaudit
