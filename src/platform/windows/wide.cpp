/*
 * Converts text between WTF-8 and UTF-16 and shapes paths for the wide file API. A path goes
 * through to_wide first, then full_path has the system resolve it, and verbatim puts the long-path
 * prefix on the result. When the system cannot resolve a path, full_path returns an empty string
 * and to_wide_path falls back to the plain converted text.
 */
#include "src/platform/windows/wide.hpp"

#include <windows.h>

#include <cstdint>

#include "src/core/utf8.hpp"

namespace romaudit::platform {

namespace {

bool is_lead(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool is_trail(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// The classic API refuses directory paths from 248 characters on (room for an 8.3
// name), files from 260; stay below both.
constexpr std::size_t kClassicLimit = 240;

// On success n leaves out the terminating NUL, so it is below the buffer size; when the buffer is
// too small, n is the size needed with the NUL. The loop asks again, since the current directory
// may have changed in between.
std::wstring full_path(const std::wstring& path) {
  std::wstring out(path.size() + 64, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n == 0) return {};
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(n);
  }
}

// The separator is required: "C:x" is relative to the current directory of drive C and must not
// count as absolute.
bool starts_with_drive(std::wstring_view p) {
  return p.size() >= 3 && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) &&
         p[1] == L':' && (p[2] == L'\\' || p[2] == L'/');
}
bool is_sep(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// "\\?\" form of a full path as GetFullPathNameW gives it.
std::wstring verbatim(std::wstring full) {
  // Tested first, because these prefixes also begin with the two backslashes that mark a UNC path
  // below.
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  // "\\srv\share\a" becomes "\\?\UNC\srv\share\a", its own two leading backslashes dropped.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (starts_with_drive(full)) return L"\\\\?\\" + full;
  return full;
}

}  // namespace

std::wstring to_wide(std::string_view wtf8) {
  std::wstring out;
  out.reserve(wtf8.size());
  std::size_t i = 0;
  while (i < wtf8.size()) {
    // Bytes that are not WTF-8 come out as U+FFFD, one per maximal invalid prefix.
    const Utf8Char c = decode_utf8(wtf8, i, Utf8Mode::Wtf8);
    i += c.length;
    const char32_t cp = c.value;
    if (cp >= 0x10000) {
      // U+1F600 leaves v = 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give the pair
      // D83D DE00.
      const char32_t v = cp - 0x10000;
      out += static_cast<wchar_t>(0xD800 + (v >> 10));
      out += static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<wchar_t>(cp);
    }
  }
  return out;
}

std::string from_wide(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t u = static_cast<char16_t>(utf16[i]);
    // A lead at the end of the text or without a trail after it falls through and is encoded
    // alone.
    if (is_lead(u) && i + 1 < utf16.size() && is_trail(static_cast<char16_t>(utf16[i + 1]))) {
      const char32_t t = static_cast<char16_t>(utf16[i + 1]);
      u = 0x10000 + ((u - 0xD800) << 10) + (t - 0xDC00);
      ++i;
    }
    append_utf8(out, u);
  }
  return out;
}

bool is_valid_utf16(std::wstring_view utf16) {
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char32_t u = static_cast<char16_t>(utf16[i]);
    if (is_lead(u)) {
      if (i + 1 >= utf16.size() || !is_trail(static_cast<char16_t>(utf16[i + 1]))) return false;
      // Steps over the trail just checked, which would otherwise be taken for an unpaired one.
      ++i;
    } else if (is_trail(u)) {
      return false;
    }
  }
  return true;
}

std::size_t utf8_complete_prefix(std::string_view text) {
  const std::size_t n = text.size();
  // Three bytes back are enough: a sequence has at most four, so an unfinished one shows at most
  // three.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(text[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: its lead lies further back
    std::size_t need = 1;
    if (b >= 0xF0 && b <= 0xF4) {
      need = 4;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 3;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 2;
    }
    // For "a" E2 82 the lead is found at back 2 and needs 3 bytes, so 1 is returned; once AC
    // follows, back is 3 and the whole text passes.
    return need > back ? n - back : n;
  }
  return n;
}

std::wstring to_wide_path(std::string_view path) {
  std::wstring wide = to_wide(path);
  if (wide.empty() || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
  const bool absolute =
      starts_with_drive(wide) || (wide.size() >= 2 && is_sep(wide[0]) && is_sep(wide[1]));
  if (!absolute && wide.size() < kClassicLimit) {
    // A short relative path may still name a long full path (a deep current directory).
    std::wstring full = full_path(wide);
    if (full.empty() || full.size() < kClassicLimit) return wide;
    return verbatim(std::move(full));
  }
  // Reached by absolute paths of any length and by relative ones of 240 units or more.
  std::wstring full = full_path(wide);
  if (full.empty()) return wide;
  return verbatim(std::move(full));
}

}  // namespace romaudit::platform
