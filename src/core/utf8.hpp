#pragma once
// The one UTF-8 decoder and encoder of the system.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace romaudit {

// What the decoder accepts.
enum class Utf8Mode : std::uint8_t {
  Strict,  // UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF
  Wtf8,    // also a surrogate's three-byte form (ED A0..BF xx), as WTF-8 carries lone ones
};

// One decoded character, or the bytes that could not be one.
struct Utf8Char {
  char32_t value;       // the code point; U+FFFD when not valid
  std::uint8_t length;  // the sequence's bytes, or the maximal invalid prefix (at least 1)
  bool valid;
};

// Decodes the sequence that starts at text[pos] (pos < text.size()). An invalid sequence
// is measured as the longest prefix that could have begun a valid one, at least one
// byte: what one U+FFFD replaces.
constexpr Utf8Char decode_utf8(std::string_view text, std::size_t pos, Utf8Mode mode) {
  constexpr char32_t kReplacement = 0xFFFD;
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  std::uint8_t len = 0;
  unsigned char lo = 0x80;  // allowed range of the next byte
  unsigned char hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;                              // overlong
    if (b0 == 0xED && mode == Utf8Mode::Strict) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }
  for (std::uint8_t k = 1; k < len; ++k) {
    if (text.size() - pos <= k) return {kReplacement, k, false};
    const auto b = static_cast<unsigned char>(text[pos + k]);
    if (b < lo || b > hi) return {kReplacement, k, false};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return {cp, len, true};
}

// Strict UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);

// is_valid_utf8 over a text that grows at its end, checked as it grows: each piece up
// to the start of its last character, which may still be incomplete.
class Utf8Checker {
 public:
  // The whole text as it stands now (it may have moved since the last call).
  void advance(std::string_view so_far);
  // Whether the whole text is valid UTF-8, once the rest of it is checked.
  bool finish(std::string_view whole);

 private:
  std::size_t checked_ = 0;  // the text before this offset is checked
  bool valid_ = true;
};

// Appends the UTF-8 encoding of a code point (surrogates encoded as WTF-8 does).
// Values above U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace romaudit
