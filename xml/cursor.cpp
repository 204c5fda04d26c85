/*
 * Records the first error of a parse with its position, and checks and decodes characters for the
 * scanning code. Failures go through fail or fail_io, which fill error while it is empty and
 * return false, so a caller can return the call itself. A character that is refused comes back as
 * length 0 with the error already recorded. The constructor steps past a byte order mark;
 * reencode_latin1 later swaps doc for a UTF-8 copy, so a pointer taken before that call must be
 * recomputed.
 */
#include "xml/cursor.hpp"

#include <utility>

#include "src/core/utf8.hpp"

namespace romaudit::xml::detail {

namespace {

constexpr std::string_view kTooComplex =
    "This document is larger/more complex than allowed by the parser's configuration";

// At least four digits, more when needed: 0x1 gives "0001" and 0x1F600 gives "1F600".
std::string hex_code(char32_t c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  auto v = static_cast<std::uint32_t>(c);
  do {
    digits.insert(digits.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  while (digits.size() < 4) digits.insert(digits.begin(), '0');
  return digits;
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

Cursor::Cursor(std::string_view document) : doc(document) {
  const char* p = doc.data();
  if (starts_with(p, p + doc.size(), "\xEF\xBB\xBF")) {
    p += 3;
    bom = true;
  }
  begin = p;
}

// ---- errors and positions ---------------------------------------------------------

Position Cursor::position_of(const char* at) const {
  if (!in_document(at)) at = entity_ref != nullptr ? entity_ref : begin;
  if (at < begin) at = begin;
  Position pos;
  const char* line_start = begin;
  for (const char* q = begin; q < at; ++q) {
    if (*q == '\n') {
      ++pos.line;
      line_start = q + 1;
    }
  }
  for (const char* q = line_start; q < at; ++q) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte letter
    // moves the column by one.
    if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) ++pos.column;
  }
  return pos;
}

bool Cursor::fail(const char* at, std::string message) {
  // The message is built before this test. If naming the token met an undecodable byte, that error
  // is already recorded and wins over the message.
  if (!error) error = XmlError{position_of(at), std::move(message)};
  return false;
}

bool Cursor::fail_io(IoError e) {
  if (!error) error = XmlError{Position{}, std::move(e)};
  return false;
}

bool Cursor::too_complex(const char* at) {
  return fail(at, std::string(kTooComplex));
}

// ---- characters -------------------------------------------------------------------

std::string Cursor::char_at(const char* p, const char* end) {
  if (p >= end) return {};
  char32_t c = 0;
  const std::size_t n = decode_char(p, end, c);
  if (n == 0) return "\uFFFD";
  return std::string(p, n);
}

std::string Cursor::token_name(const char* p, const char* end) {
  // "<!" comes last because the first match is returned: placed earlier, it would hide "<!--",
  // "<!DOCTYPE" and "<![CDATA[".
  static constexpr std::string_view kTokens[] = {"<![CDATA[", "<!DOCTYPE", "<!--", "-->", "]]>",
                                                 "</",        "<?",        "?>",   "/>",  "<!"};
  for (std::string_view t : kTokens) {
    if (starts_with(p, end, t)) return std::string(t);
  }
  return char_at(p, end);
}

std::size_t Cursor::check_char(const char* p, const char* end) {
  const auto b = static_cast<unsigned char>(*p);
  if (b < 0x80) {
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
      fail(p, "Invalid character U+" + hex_code(b));
      return 0;
    }
    return 1;
  }
  char32_t c = 0;
  const std::size_t n = decode_utf8(p, end, c);
  if (n == 0) {
    fail_io(IoError::custom_message(ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    return 0;
  }
  if (ascii_only) {
    fail_io(IoError::custom_message(ErrorKind::InvalidData, "char is not ASCII"));
    return 0;
  }
  if (!is_xml_char(c)) {
    fail(p, "Invalid character U+" + hex_code(c));
    return 0;
  }
  return n;
}

bool Cursor::check_run(const char* p, const char* q) {
  while (p < q) {
    if ((byte_class(*p) & kMiscStop) == 0 || *p == '\r') {
      ++p;
      continue;
    }
    const std::size_t n = check_char(p, q);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::size_t Cursor::decode_char(const char* p, const char* end, char32_t& c) {
  // Unlike check_char, this does not test is_xml_char, so a control character is returned with its
  // length and the caller has to refuse it.
  const std::size_t n = decode_utf8(p, end, c);
  if (n == 0) {
    fail_io(IoError::custom_message(ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  } else if (c >= 0x80 && ascii_only) {
    fail_io(IoError::custom_message(ErrorKind::InvalidData, "char is not ASCII"));
    return 0;
  }
  return n;
}

void Cursor::reencode_latin1(std::size_t head) {
  // Every byte after the declaration is one character.
  converted.reserve(doc.size() + doc.size() / 4);
  converted.assign(doc.data(), head);
  for (std::size_t i = head; i < doc.size(); ++i)
    append_utf8(converted, static_cast<unsigned char>(doc[i]));
  // The view is taken after the last append, since growth of converted could move its bytes. begin
  // is then recomputed because it still points into the old text.
  doc = converted;
  begin = doc.data() + (bom ? 3 : 0);
}

}  // namespace romaudit::xml::detail
