/*
 * Builds JSON text by appending to the caller's string, so pieces can be written one after another
 * into the same buffer. Names and paths enter through append_json_text, which checks the bytes and
 * hands them to append_json_string or append_base64. The former passes the bytes it cannot copy to
 * append_json_escape.
 */
#include "src/lib/report/json.hpp"

#include <array>
#include <cstddef>

#include "src/core/utf8.hpp"

namespace romaudit {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

}  // namespace

void append_json_escape(std::string& out, unsigned char b) {
  switch (b) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    default:
      out += "\\u00";
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 0xF];
      break;
  }
}

void append_json_string(std::string& out, std::string_view utf8) {
  out += '"';
  const char* p = utf8.data();
  const char* const end = p + utf8.size();
  while (p < end) {
    // Runs of plain bytes are copied whole: most names have nothing to escape.
    const char* run = p;
    while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    // The run stopped at a quote, a backslash or a control byte; bytes from 0x80 up never stop it,
    // so multi-byte characters stay whole.
    append_json_escape(out, static_cast<unsigned char>(*p++));
  }
  out += '"';
}

void append_json_text(std::string& out, std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    append_json_string(out, bytes);
    return;
  }
  // The base64 alphabet has no quote or backslash, so its text needs no escaping here.
  out += "{\"bytes\": \"";
  append_base64(out, bytes);
  out += "\"}";
}

void append_base64(std::string& out, std::string_view bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto at = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
  };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    // No mask needed: v has only 24 bits.
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left == 0) return;
  // One or two bytes remain, and zero bits fill the gap: "M" gives "TQ==", "Ma" gives "TWE=".
  const unsigned v = at(i) << 16 | (left == 2 ? at(i + 1) << 8 : 0u);
  out += kAlphabet[v >> 18];
  out += kAlphabet[(v >> 12) & 63];
  out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  out += '=';
}

}  // namespace romaudit
