#pragma once
// Quoted renderings of texts that reach the user, and small UTF-8 helpers.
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

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of a code point (surrogates encoded as WTF-8 does).
// Values above U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace romaudit
