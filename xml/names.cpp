/*
 * Finds names in a byte range, settling ASCII through the byte class table and decoding other
 * characters. The two predicates record no error, while scan_name, need_space and need_name return
 * the position after what they read, or nullptr once an error is recorded. Test starts_name before
 * scan_name, which answers a missing name by returning its own start.
 */
#include "xml/cursor.hpp"

namespace romaudit::xml::detail {

bool Cursor::starts_name(const char* p, const char* end) {
  if (p >= end) return false;
  if (byte_class(*p) & kNameStart) return true;
  if (static_cast<unsigned char>(*p) < 0x80) return false;
  char32_t c = 0;
  return decode_char(p, end, c) != 0 && is_name_start(c);
}

bool Cursor::is_name_char_at(const char* p, const char* end) {
  if (p >= end) return false;
  char32_t c = 0;
  return decode_char(p, end, c) != 0 && is_name_char(c);
}

const char* Cursor::scan_name(const char* p, const char* end, const char** colon) {
  const char* q = p;
  const char* first_colon = nullptr;
  if (q < end && (byte_class(*q) & kNameStart) != 0) {
    if (*q == ':') first_colon = q;
    ++q;
  } else {
    char32_t c = 0;
    const std::size_t n = q < end ? decode_char(q, end, c) : 0;
    if (n == 0 || c < 0x80 || !is_name_start(c)) return q;
    q += n;
  }
  for (;;) {
    while (q < end && (byte_class(*q) & kNcNameChar) != 0) ++q;
    if (q >= end) break;
    if (*q == ':') {
      if (first_colon == nullptr) first_colon = q;
      ++q;
      continue;
    }
    if (static_cast<unsigned char>(*q) < 0x80) break;
    char32_t c = 0;
    const std::size_t n = decode_char(q, end, c);
    if (n == 0 || !is_name_char(c)) break;
    q += n;
  }
  // OpenElement packs the colon's position into 20 bits and takes 0xFFFFF to mean no colon, so
  // this limit has to stay below that value.
  if (static_cast<std::size_t>(q - p) > kMaxNameBytes) {
    too_complex(p);
    return nullptr;
  }
  if (colon != nullptr) *colon = first_colon;
  return q;
}

bool Cursor::scan_qname_slow(const char*& p, const char* end, std::string_view context,
                             std::string_view& raw, std::string_view& prefix,
                             std::string_view& local) {
  static constexpr std::string_view kInQName = "Unexpected token inside qualified name: ";
  if (!starts_name(p, end)) {
    if (p >= end) return fail_eof(p);
    if (is_name_char_at(p, end)) return unexpected_char(p, end, kInQName);
    return unexpected_char(p, end, context);
  }
  const char* colon_at = nullptr;
  const char* q = scan_name(p, end, &colon_at);
  if (q == nullptr) return false;
  raw = std::string_view(p, static_cast<std::size_t>(q - p));
  const std::size_t colon =
      colon_at == nullptr ? std::string_view::npos : static_cast<std::size_t>(colon_at - p);
  if (colon == std::string_view::npos) {
    prefix = {};
    local = raw;
  } else {
    // "a:b" has its colon at 1 and splits into "a" and "b". ":b" (colon at 0), "a:" (nothing after
    // it) and "a:b:c" (a second colon at 3) are refused.
    if (colon == 0 || colon + 1 == raw.size() || raw.find(':', colon + 1) != std::string_view::npos)
      return fail(p, "Qualified name is invalid: " + std::string(raw));
    // "a:1" gets this far because a digit may continue a name, but it may not start the local
    // part.
    if (!starts_name(p + colon + 1, q)) return unexpected_char(p + colon + 1, end, kInQName);
    prefix = raw.substr(0, colon);
    local = raw.substr(colon + 1);
  }
  p = q;
  return true;
}

const char* Cursor::need_space(const char* p, const char* end, AtEnd at_end) {
  const char* q = skip_space(p, end);
  // With AtEnd::Eof, running out of input is an error even after some white space. Otherwise white
  // space that reaches the end is accepted, and the caller gets `end` back.
  if (q >= end && at_end == AtEnd::Eof) {
    fail_eof(q);
    return nullptr;
  }
  if (q == p) {
    unexpected(q, end);
    return nullptr;
  }
  return q;
}

const char* Cursor::need_name(const char* p, const char* end, AtEnd at_end) {
  if (!starts_name(p, end)) {
    if (p >= end && at_end == AtEnd::Eof) {
      fail_eof(p);
    } else {
      unexpected(p, end);
    }
    return nullptr;
  }
  return scan_name(p, end);
}

}  // namespace romaudit::xml::detail
