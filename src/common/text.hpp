#pragma once
// Quoted renderings of texts that reach the user, and small UTF-8 helpers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace romaudit {

// A message text as a quoted string: "..." with \\ \" \t \r \n \0 and \u{..} escapes;
// a single quote stays unchanged.
std::string quote_message(std::string_view utf8);
void append_quoted_message(std::string& out, std::string_view utf8);

// A character literal: '...' escaped like a message, except \' is escaped and " is not.
std::string char_literal(char32_t c);

// A path as a quoted string: like a message, but \' is escaped too. Bytes that are not
// UTF-8 render as \xNN on POSIX; encoded lone surrogates (WTF-8) render as \u{d800} on
// Windows.
std::string quote_path(std::string_view path);

// Unicode properties used by the renderings.
bool is_printable(char32_t c);
bool is_grapheme_extend(char32_t c);

bool is_valid_utf8(std::string_view bytes);

}  // namespace romaudit
