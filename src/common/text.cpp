/*
 * Puts double quotes around a text, copying its bytes as they are, for messages and paths alike;
 * the character and UTF-8 functions return constants whatever their argument.
 */
#include "common/text.hpp"

namespace romaudit {

// Placeholders until the module lands.
std::string quote_message(std::string_view utf8) {
  return "\"" + std::string(utf8) + "\"";
}
void append_quoted_message(std::string& out, std::string_view utf8) {
  out += quote_message(utf8);
}
std::string char_literal(char32_t) {
  return "'?'";
}
std::string quote_path(std::string_view path) {
  return quote_message(path);
}
bool is_printable(char32_t) {
  return true;
}
bool is_grapheme_extend(char32_t) {
  return false;
}
bool is_valid_utf8(std::string_view) {
  return true;
}

}  // namespace romaudit
