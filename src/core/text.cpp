#include "src/core/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>

#include "src/core/unicode_tables.hpp"

namespace romaudit {

namespace {

bool in_table(std::span<const unicode::CodeRange> table, char32_t c) {
  // First range that ends at or after c; c is inside when that range starts at or before it.
  auto it = std::lower_bound(table.begin(), table.end(), c,
                             [](const unicode::CodeRange& r, char32_t v) { return r.last < v; });
  return it != table.end() && it->first <= c;
}

enum class Style : std::uint8_t { Message, Path, Char };

void append_unicode_escape(std::string& out, char32_t c) {
  char buf[8];
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(c), 16);
  out += "\\u{";
  out.append(buf, res.ptr);
  out += '}';
}

void append_byte_escape(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xf];
}

// Escapes one character; `raw` holds its UTF-8 bytes, copied when it stays unchanged.
void append_char(std::string& out, char32_t c, std::string_view raw, Style style) {
  switch (c) {
    case U'\\':
      out += "\\\\";
      return;
    case U'"':
      out += style == Style::Char ? "\"" : "\\\"";
      return;
    case U'\'':
      out += style == Style::Message ? "'" : "\\'";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\0':
      out += "\\0";
      return;
    default:
      break;
  }
  if (!is_printable(c) || is_grapheme_extend(c)) {
    append_unicode_escape(out, c);
  } else {
    out += raw;
  }
}

// Decodes the character starting at s[i]. Returns its length (1 to 4) or 0 when the
// bytes there are not a valid sequence. With allow_surrogates, ED A0..BF xx (an encoded
// surrogate, as WTF-8 carries it) is accepted too.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out, bool allow_surrogates) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  char32_t cp = 0;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
    cp = b0 & 0x1fu;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    cp = b0 & 0x0fu;
    if (b0 == 0xe0) lo = 0xa0;                       // overlong
    if (b0 == 0xed && !allow_surrogates) hi = 0x9f;  // surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    cp = b0 & 0x07u;
    if (b0 == 0xf0) lo = 0x90;  // overlong
    if (b0 == 0xf4) hi = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  const unsigned char b1 = byte(i + 1);
  if (b1 < lo || b1 > hi) return 0;
  cp = (cp << 6) | (b1 & 0x3fu);
  for (std::size_t k = 2; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3fu);
  }
  out = cp;
  return len;
}

bool plain_ascii(unsigned char b, Style style) {
  return b >= 0x20 && b < 0x7f && b != '\\' && b != '"' && (b != '\'' || style == Style::Message);
}

void append_quoted(std::string& out, std::string_view s, Style style, bool allow_surrogates) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy runs of characters that need no escape in one go.
    std::size_t run = i;
    while (run < s.size() && plain_ascii(static_cast<unsigned char>(s[run]), style)) ++run;
    if (run != i) {
      out.append(s.substr(i, run - i));
      i = run;
      continue;
    }
    char32_t c = 0;
    const std::size_t len = decode(s, i, c, allow_surrogates);
    if (len == 0) {
      // Each byte of a broken sequence on its own: a continuation byte never starts one.
      append_byte_escape(out, static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    append_char(out, c, s.substr(i, len), style);
    i += len;
  }
  out += '"';
}

}  // namespace

std::string quote_message(std::string_view utf8) {
  std::string out;
  append_quoted_message(out, utf8);
  return out;
}

void append_quoted_message(std::string& out, std::string_view utf8) {
  append_quoted(out, utf8, Style::Message, false);
}

std::string char_literal(char32_t c) {
  std::string out = "'";
  if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
    append_unicode_escape(out, c);
  } else {
    std::string raw;
    append_utf8(raw, c);
    append_char(out, c, raw, Style::Char);
  }
  out += '\'';
  return out;
}

std::string quote_path(std::string_view path, PathEncoding encoding) {
  std::string out;
  append_quoted(out, path, Style::Path, encoding == PathEncoding::Wtf8);
  return out;
}

void append_quoted_path(std::string& out, std::string_view path, PathEncoding encoding) {
  append_quoted(out, path, Style::Path, encoding == PathEncoding::Wtf8);
}

bool is_printable(char32_t c) {
  if (c < 0x7f) return c >= 0x20;
  return in_table(unicode::printable_ranges, c);
}

bool is_grapheme_extend(char32_t c) {
  if (c < 0x300) return false;  // the first such character is U+0300
  return in_table(unicode::grapheme_extend_ranges, c);
}

bool is_valid_utf8(std::string_view bytes) {
  // Catalogues, names and messages are mostly ASCII: whole 32-byte blocks of it are
  // passed over with one test; any other byte starts a sequence that is decoded strictly.
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    while (n - i >= 32) {
      std::uint64_t w[4];
      std::memcpy(w, bytes.data() + i, sizeof w);
      if (((w[0] | w[1] | w[2] | w[3]) & kHigh) != 0) break;
      i += 32;
    }
    const std::size_t block_end = n - i >= 32 ? i + 32 : n;
    while (i < block_end && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    if (i == block_end) continue;
    char32_t c = 0;
    const std::size_t len = decode(bytes, i, c, false);
    if (len == 0) return false;
    i += len;
  }
  return true;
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
