#pragma once
// Quoted renderings of texts that reach the user, and the Unicode properties they use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace romaudit {

// A message text as a quoted string: "..." with \\ \" \t \r \n \0 and \u{..} escapes;
// a single quote stays unchanged. Bytes that are not UTF-8 (never expected in a
// message) render as \xNN rather than being passed through.
std::string quote_message(std::string_view utf8);
void append_quoted_message(std::string& out, std::string_view utf8);

// A character literal: '...' escaped like a message, except \' is escaped and " is not.
std::string char_literal(char32_t c);

// How the bytes of a path text are to be read.
enum class PathEncoding : std::uint8_t {
  Bytes,  // POSIX: names are bytes; any byte outside valid UTF-8 renders as \xNN
  Wtf8,   // Windows: an encoded lone surrogate renders as \u{d800}; other bad bytes \xNN
};

// A path as a quoted string: like a message, but \' is escaped too. Either rule can be
// exercised anywhere; platform::quote_path uses the native one.
std::string quote_path(std::string_view path, PathEncoding encoding);
void append_quoted_path(std::string& out, std::string_view path, PathEncoding encoding);

// Unicode properties used by the renderings.
bool is_printable(char32_t c);
bool is_grapheme_extend(char32_t c);

// White_Space: the Unicode property, as trimming and name checks need it.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace romaudit
