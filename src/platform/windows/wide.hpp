#pragma once
// UTF-16 <-> WTF-8 conversion for the Windows API. WTF-8 is UTF-8 that may also hold
// lone surrogates (encoded like any other three-byte scalar), so every UTF-16 text,
// even one with unpaired surrogates as NTFS names may have, survives the round trip.
#include <cstddef>
#include <string>
#include <string_view>

namespace romaudit::platform {

// WTF-8 to UTF-16. A lone surrogate's three-byte form becomes that unit; a lead and a
// trail surrogate written one after the other become the pair. Bytes that are not
// WTF-8 at all become U+FFFD, one per maximal invalid sequence.
std::wstring to_wide(std::string_view wtf8);

// UTF-16 to WTF-8: pairs become four-byte sequences, lone surrogates three-byte ones.
std::string from_wide(std::wstring_view utf16);

// True when the text is well-formed UTF-16 (no unpaired surrogates).
bool is_valid_utf16(std::wstring_view utf16);

// The length of the longest prefix of text that does not stop inside a UTF-8 sequence
// that the bytes after it could still complete. What is left over (at most three bytes)
// is held back by console output until the next write.
std::size_t utf8_complete_prefix(std::string_view text);

// A path for the wide file API. Absolute paths (drive or UNC) are made full with the
// system's own rules (separators unified to '\', "." and ".." resolved) and given the
// "\\?\" form, so that they are not limited to 260 characters. Relative paths are
// left as they are unless their full form would be too long for the classic API, in
// which case they too are made absolute. Paths that already carry "\\?\" or "\\.\",
// and the empty path, are passed through.
std::wstring to_wide_path(std::string_view path);

}  // namespace romaudit::platform
