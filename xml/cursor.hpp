#pragma once
// What every part of the parser reads with: the document, the first error, character and
// name checks, and the messages they give.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "xml/chars.hpp"
#include "xml/xml.hpp"

namespace romaudit::xml::detail {

inline constexpr std::size_t kMaxAttributes = 65536;
inline constexpr std::size_t kMaxNameBytes = 262144;
inline constexpr std::size_t kMaxValueBytes = std::size_t{1} << 30;
inline constexpr std::size_t kMaxEntityChars = 1000000;
inline constexpr std::size_t kMaxEntityDepth = 10;

inline bool starts_with(const char* p, const char* end, std::string_view s) {
  return static_cast<std::size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

inline const char* skip_space(const char* p, const char* end) {
  while (p < end && is_space(*p)) ++p;
  return p;
}

std::string_view trim_space(std::string_view s);

// How a required token missing at the very end of the text is reported: as the end of
// the stream, or (where the grammar was written so) as an empty unexpected token.
enum class AtEnd : std::uint8_t { Eof, Token };

class Cursor {
 public:
  explicit Cursor(std::string_view document);

  // The document; replaced by a re-encoded copy after an ISO-8859-1 declaration.
  std::string_view doc;
  std::string converted;
  const char* begin = nullptr;  // first character after the byte order mark
  bool bom = false;
  bool ascii_only = false;
  bool latin1_pending = false;  // declared ISO-8859-1: re-encode after the declaration
  bool xml11 = false;
  // Where the outermost reference being expanded stands: errors inside replacement
  // text are reported there.
  const char* entity_ref = nullptr;
  std::optional<XmlError> error;

  // ---- errors and positions (cursor.cpp) ----

  bool in_document(const char* at) const {
    const char* b = doc.data();
    return at >= b && at <= b + doc.size();
  }
  Position position_of(const char* at) const;
  // Each records the first error only and returns false.
  bool fail(const char* at, std::string message);
  bool fail_io(IoError e);
  bool fail_eof(const char* at) { return fail(at, "Unexpected end of stream"); }
  bool too_complex(const char* at);
  // "Unexpected token: <token>" for the markup token or character at `at`.
  bool unexpected(const char* at, const char* end) {
    return fail(at, "Unexpected token: " + token_name(at, end));
  }
  // `context` followed by the character at `at`.
  bool unexpected_char(const char* at, const char* end, std::string_view context) {
    return fail(at, std::string(context) + char_at(at, end));
  }
  // The end of the stream or an unexpected token unless `at` holds c.
  bool expect(const char* at, const char* end, char c) {
    if (at >= end) return fail_eof(at);
    if (*at != c) return unexpected(at, end);
    return true;
  }

  // ---- characters (cursor.cpp) ----

  // The character at p as text, for the "{token}" of a message. A byte that cannot be
  // shown (not UTF-8, or not ASCII under a US-ASCII declaration) is the error instead.
  std::string char_at(const char* p, const char* end);
  // The markup token or character at p, as messages write it.
  std::string token_name(const char* p, const char* end);
  // Checks the character at p (a byte the fast loops stopped at: a control or non-ASCII)
  // and returns its length, or 0 after recording the error.
  std::size_t check_char(const char* p, const char* end);
  // Checks every character of [p, q) (comments, PIs, CDATA, literals).
  bool check_run(const char* p, const char* q);
  // Decodes the character at p where markup is read. A byte that is not UTF-8, or any
  // non-ASCII byte under a US-ASCII declaration, is the document's error: no markup can
  // continue with it, so it is recorded at once.
  std::size_t decode_char(const char* p, const char* end, char32_t& c);
  // Re-encodes everything from `head` on, read as ISO-8859-1, as UTF-8.
  void reencode_latin1(std::size_t head);

  // ---- names (names.cpp) ----

  bool starts_name(const char* p, const char* end);
  bool is_name_char_at(const char* p, const char* end);
  // Scans a Name at p: returns its end (p itself when no name starts there), or nullptr
  // after an error. `colon` is set to its first ':' if it has one.
  const char* scan_name(const char* p, const char* end, const char** colon = nullptr);
  // A qualified name at p: prefix and local part. `context` names the construct for the
  // message when no name starts at p.
  bool scan_qname(const char*& p, const char* end, std::string_view context, std::string_view& raw,
                  std::string_view& prefix, std::string_view& local) {
    // The usual case: an ASCII name without a prefix.
    const char* q0 = p;
    constexpr std::uint8_t kNcNameStart = kNcNameChar | kNameStart;
    if (q0 < end && (byte_class(*q0) & kNcNameStart) == kNcNameStart) {
      q0 = skip_ncname_chars(q0 + 1, end);
      if (q0 < end && static_cast<unsigned char>(*q0) < 0x80 && *q0 != ':' &&
          static_cast<std::size_t>(q0 - p) <= kMaxNameBytes) {
        // From a local, not read back through `local`: that would wait on its store.
        const std::string_view name(p, static_cast<std::size_t>(q0 - p));
        raw = name;
        local = name;
        prefix = {};
        p = q0;
        return true;
      }
    }
    return scan_qname_slow(p, end, context, raw, prefix, local);
  }
  bool scan_qname_slow(const char*& p, const char* end, std::string_view context,
                       std::string_view& raw, std::string_view& prefix, std::string_view& local);
  // S at p, required; returns the position after it, or nullptr after an error.
  const char* need_space(const char* p, const char* end, AtEnd at_end = AtEnd::Eof);
  // A Name at p, required; returns its end, or nullptr after an error.
  const char* need_name(const char* p, const char* end, AtEnd at_end = AtEnd::Eof);
};

}  // namespace romaudit::xml::detail
