#pragma once
// Character classes of the XML 1.0 (Fifth Edition) productions, and UTF-8 decoding.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/core/ascii.hpp"
#include "src/core/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace romaudit::xml::detail {

// Byte classes for the scanning loops: one table look-up per byte on the fast paths.
enum ByteClass : std::uint8_t {
  kNameStart = 1,  // ASCII NameStartChar (':' included)
  kNameChar = 2,   // ASCII NameChar
  kSpace = 4,      // S: space, tab, CR, LF
  kTextStop = 8,   // ends a run of character data: < & CR, controls, non-ASCII, ']'
  kAttrStop = 16,  // ends a run of an attribute value: < & quotes, white space, controls, non-ASCII
  kMiscStop = 32,  // needs a closer look inside comments, PIs, CDATA: controls, CR, non-ASCII
  kNcNameChar = 64,  // ASCII NameChar other than ':'
};

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t v = 0;
    const bool alpha = ascii::is_alpha(static_cast<char>(c));
    if (alpha || c == '_' || c == ':') v |= kNameStart | kNameChar;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') v |= kNameChar;
    if ((v & kNameChar) != 0 && c != ':') v |= kNcNameChar;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') v |= kSpace;
    const bool control = c < 0x20 && c != '\t' && c != '\n' && c != '\r';
    if (control || c >= 0x80) v |= kTextStop | kAttrStop | kMiscStop;
    if (c == '<' || c == '&' || c == '\r' || c == ']') v |= kTextStop;
    if (c == '<' || c == '&' || c == '"' || c == '\'' || c == '\t' || c == '\n' || c == '\r')
      v |= kAttrStop;
    if (c == '\r') v |= kMiscStop;
    t[static_cast<std::size_t>(c)] = v;
  }
  return t;
}

inline constexpr std::array<std::uint8_t, 256> kByteClass = make_byte_classes();

inline std::uint8_t byte_class(char c) {
  return kByteClass[static_cast<unsigned char>(c)];
}

inline bool is_space(char c) {
  return (byte_class(c) & kSpace) != 0;
}

#if defined(__SSE2__)
// The bytes of x that end a run of character data: < & CR ] and controls (tab and line
// feed excepted) and, compared signed, every byte of 0x80 and above.
inline __m128i text_stops(__m128i x) {
  const __m128i low = _mm_andnot_si128(
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
      _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)));
  return _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')), _mm_cmpeq_epi8(x, _mm_set1_epi8('&'))),
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')),
                                _mm_cmpeq_epi8(x, _mm_set1_epi8(']'))),
                   low));
}

// The bytes of x that end a run of an attribute value quoted with q: the quote, '<',
// '&', and (signed) everything below the blank, non-ASCII bytes with them.
inline __m128i attr_stops(__m128i x, __m128i q) {
  return _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(x, q), _mm_cmpeq_epi8(x, _mm_set1_epi8('<'))),
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('&')), _mm_cmplt_epi8(x, _mm_set1_epi8(0x20))));
}

// The first byte of [p, end) that `stops` marks, as far as whole 16-byte blocks reach,
// or nullptr with p at the last partial block. Runs are mostly short: the first block
// is tested alone, the rest two at a time with one test.
template <class Stops>
inline const char* find_stop_wide(const char*& p, const char* end, Stops stops) {
  if (end - p < 16) return nullptr;
  int mask = _mm_movemask_epi8(stops(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
  if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  p += 16;
  while (end - p >= 32) {
    const __m128i a = stops(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m128i b = stops(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    mask = _mm_movemask_epi8(a) | (_mm_movemask_epi8(b) << 16);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 32;
  }
  if (end - p >= 16) {
    mask = _mm_movemask_epi8(stops(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
  return nullptr;
}
#endif

// The first byte of [p, end) that ends a run of character data (kTextStop), or end.
inline const char* find_text_stop(const char* p, const char* end) {
#if defined(__SSE2__)
  if (const char* hit = find_stop_wide(p, end, text_stops)) return hit;
#endif
  while (p < end && (byte_class(*p) & kTextStop) == 0) ++p;
  return p;
}

// The end of the run of ASCII NameChars other than ':' from p: names are mostly 3 to 12
// bytes, read eight at a time without a bound test each.
inline const char* skip_ncname_chars(const char* p, const char* end) {
  while (end - p >= 8) {
    for (int i = 0; i < 8; ++i) {
      if ((byte_class(p[i]) & kNcNameChar) == 0) return p + i;
    }
    p += 8;
  }
  while (p < end && (byte_class(*p) & kNcNameChar) != 0) ++p;
  return p;
}

// The first byte of [p, end) that ends a run of an attribute value quoted with `quote`:
// the quote, '<', '&', white space other than the blank, controls and non-ASCII bytes.
inline const char* find_attr_stop(const char* p, const char* end, char quote) {
#if defined(__SSE2__)
  const __m128i q = _mm_set1_epi8(quote);
  if (const char* hit = find_stop_wide(p, end, [q](__m128i x) { return attr_stops(x, q); }))
    return hit;
#endif
  while (p < end && (byte_class(*p) & kAttrStop) == 0) ++p;
  return p;
}

// Decodes one UTF-8 sequence at p (p < end). Returns its length, or 0 when the bytes are
// not well-formed UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
inline std::size_t decode_utf8(const char* p, const char* end, char32_t& out) {
  const Utf8Char c = romaudit::decode_utf8(std::string_view(p, static_cast<std::size_t>(end - p)),
                                           0, Utf8Mode::Strict);
  if (!c.valid) return 0;
  out = c.value;
  return c.length;
}

// Char of XML 1.0.
inline bool is_xml_char(char32_t c) {
  if (c >= 0x20)
    return c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
  return c == 0x9 || c == 0xA || c == 0xD;
}

// Char of XML 1.1, which a character reference in a 1.1 document may name.
inline bool is_xml11_char(char32_t c) {
  return (c >= 0x1 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

inline bool is_name_start(char32_t c) {
  if (c < 0x80) return (kByteClass[c] & kNameStart) != 0;
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

inline bool is_name_char(char32_t c) {
  if (c < 0x80) return (kByteClass[c] & kNameChar) != 0;
  return is_name_start(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

}  // namespace romaudit::xml::detail
