/*
 * Builds quoted, escaped renderings of messages, paths and single characters. Messages and paths
 * share one loop, append_quoted, which copies runs of plain ASCII whole, decodes anything else one
 * character at a time and passes it to append_char; a character literal goes to append_char
 * directly. The Style value decides which quote marks are escaped, and the path encoding decides
 * whether lone surrogates count as characters.
 */
#include "src/core/text.hpp"

#include <algorithm>
#include <charconv>
#include <span>

#include "src/core/unicode_tables.hpp"
#include "src/core/utf8.hpp"

namespace romaudit {

namespace {

bool in_table(std::span<const unicode::CodeRange> table, char32_t c) {
  // First range that ends at or after c; c is inside when that range starts at or before it.
  auto it = std::lower_bound(table.begin(), table.end(), c,
                             [](const unicode::CodeRange& r, char32_t v) { return r.last < v; });
  // With ranges 10-20 and 30-40, c = 25 lands on 30-40, which starts too late, so the answer is
  // false. Past the last range there is nothing to read, hence the end test first.
  return it != table.end() && it->first <= c;
}

enum class Style : std::uint8_t { Message, Path, Char };

void append_unicode_escape(std::string& out, char32_t c) {
  // Eight hex digits hold any 32-bit value, so to_chars cannot run out of room.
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
  // Combining marks are escaped even when printable: a raw U+0301 would merge on screen with the
  // character before it, even the opening quote.
  if (!is_printable(c) || is_grapheme_extend(c)) {
    append_unicode_escape(out, c);
  } else {
    out += raw;
  }
}

// Must refuse each ASCII character that append_char would change, because accepted bytes bypass
// it.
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
    // ED A0 80 decodes to U+D800 in Wtf8 mode; in Strict mode it comes out as \xed\xa0\x80.
    const Utf8Char c = decode_utf8(s, i, allow_surrogates ? Utf8Mode::Wtf8 : Utf8Mode::Strict);
    if (!c.valid) {
      // Each byte of a broken sequence on its own: a continuation byte never starts one.
      append_byte_escape(out, static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    append_char(out, c.value, s.substr(i, c.length), style);
    i += c.length;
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
  // These have no valid UTF-8 form, and append_utf8 would turn 0x110000 into U+FFFD, hiding the
  // value.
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

}  // namespace romaudit
