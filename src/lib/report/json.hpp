#pragma once
// The pieces of JSON text the machine-readable report is made of (RFC 8259).
#include <string>
#include <string_view>

namespace romaudit {

// Appends utf8, which must be valid UTF-8, as a JSON string: quotes, backslashes and
// control characters escaped, everything else as it is.
void append_json_string(std::string& out, std::string_view utf8);

// Appends the JSON escape of one byte: \" \\ \n \r \t \b \f, any other as \u00XX.
void append_json_escape(std::string& out, unsigned char byte);

// Appends a name or path: a JSON string when its bytes are valid UTF-8, otherwise
// {"bytes": "<base64 of the bytes>"}, so that nothing is lost or ambiguous.
void append_json_text(std::string& out, std::string_view bytes);

// Standard base64 (RFC 4648, with padding).
void append_base64(std::string& out, std::string_view bytes);

}  // namespace romaudit
