#include "xml/xml.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/hash.hpp"
#include "common/text.hpp"
#include "xml/chars.hpp"

namespace romaudit::xml {

namespace {

using namespace detail;

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

constexpr std::size_t kMaxAttributes = 65536;
constexpr std::size_t kMaxNameBytes = 262144;
constexpr std::size_t kMaxValueBytes = std::size_t{1} << 30;
constexpr std::size_t kMaxEntityChars = 1000000;
constexpr std::size_t kMaxEntityDepth = 10;

constexpr std::string_view kTooComplex =
    "This document is larger/more complex than allowed by the parser's configuration";

bool starts_with(const char* p, const char* end, std::string_view s) {
  return static_cast<std::size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string hex_code(char32_t c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  auto v = static_cast<std::uint32_t>(c);
  do {
    digits.insert(digits.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  while (digits.size() < 4) digits.insert(digits.begin(), '0');
  return digits;
}

std::string_view trim_space(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

struct Entity {
  std::string value;      // replacement text, character references already replaced
  bool external = false;  // declared with a SYSTEM or PUBLIC identifier: never loaded
};

struct Binding {
  std::string_view prefix;
  std::string uri;  // empty: the prefix (or the default namespace) is undeclared here
};

// One open element, kept small: documents may nest millions deep.
struct OpenElement {
  static constexpr std::uint32_t kNoColon = 0xFFFFF;  // names are shorter than this
  static constexpr std::uint32_t kScope = 1u << 31;   // it declared namespace bindings

  const char* raw;       // the name as written
  std::uint32_t length;  // of the name
  std::uint32_t info;    // colon position (bits 0-19), sources open (24-27), kScope

  OpenElement(std::string_view name, std::string_view prefix, std::size_t sources, bool scope)
      : raw(name.data()),
        length(static_cast<std::uint32_t>(name.size())),
        info((prefix.empty() ? kNoColon : static_cast<std::uint32_t>(prefix.size())) |
             (static_cast<std::uint32_t>(sources) << 24) | (scope ? kScope : 0u)) {}

  std::string_view name() const { return {raw, length}; }
  std::size_t colon() const { return info & 0xFFFFF; }
  std::string_view prefix() const {
    return colon() == kNoColon ? std::string_view() : name().substr(0, colon());
  }
  std::string_view local() const {
    return colon() == kNoColon ? name() : name().substr(colon() + 1);
  }
  std::size_t source_depth() const { return (info >> 24) & 0xF; }
  bool scope() const { return (info & kScope) != 0; }
};

// A text the parser reads from: the document, or the replacement text of an entity
// referenced in content.
struct Source {
  const char* p;
  const char* end;
  std::size_t elements_at_start;
};

struct RawAttribute {
  // Member by member: value-initialising the whole record was a slow block fill.
  RawAttribute() noexcept {}

  std::string_view raw;
  std::string_view prefix;
  std::string_view local;
  std::string_view value;  // a view into the document, or...
  std::size_t offset = 0;  // ...a range of the value buffer when `buffered`
  std::size_t length = 0;
  bool buffered = false;
};

enum class State : std::uint8_t { Prolog, Content, Done, Failed };

}  // namespace

struct Parser::Impl {
  // The document; replaced by a re-encoded copy after an ISO-8859-1 declaration.
  std::string_view doc;
  std::string converted;
  const char* begin = nullptr;  // first character after the byte order mark
  bool bom = false;
  bool ascii_only = false;
  bool latin1_pending = false;  // declared ISO-8859-1: re-encode after the declaration
  bool xml11 = false;

  State state = State::Prolog;
  std::optional<XmlError> error;

  std::vector<Source> sources;
  const char* entity_ref = nullptr;  // where the outermost reference being expanded stands
  std::size_t expanded_now = 0;      // characters expanded for the outermost reference
  std::size_t expanded_total = 0;    // characters expanded in the whole document
  std::size_t expansion_budget = 0;

  std::unordered_map<std::string_view, Entity, SeededStringHash, std::equal_to<>> entities;
  std::unordered_map<std::string_view, Entity, SeededStringHash, std::equal_to<>> parameters;
  bool unread_external = false;  // an external subset or parameter entity was not read

  std::vector<Binding> bindings;
  std::vector<OpenElement> elements;
  std::vector<std::size_t> scopes;  // bindings.size() before each element that added some
  bool pending_end = false;         // a self-closing tag was returned; its end comes next
  bool pending_pop = false;         // the element whose end was returned is still on the stack

  std::vector<RawAttribute> raw_attrs;
  std::vector<Attribute> attrs;
  std::string attr_buf;
  std::vector<std::string_view> sort_buf;
  QName last_start;

  std::string text_buf;

  explicit Impl(std::string_view document) : doc(document) {
    const char* p = doc.data();
    const char* end = p + doc.size();
    if (starts_with(p, end, "\xEF\xBB\xBF")) {
      p += 3;
      bom = true;
    }
    begin = p;
    sources.push_back({p, end, 0});
    expansion_budget = kMaxEntityChars + doc.size();
  }

  // ---- errors and positions -------------------------------------------------------

  bool in_document(const char* at) const {
    const char* b = doc.data();
    return at >= b && at <= b + doc.size();
  }

  Position position_of(const char* at) const {
    if (!in_document(at)) at = entity_ref != nullptr ? entity_ref : begin;
    if (at < begin) at = begin;
    Position pos;
    const char* line_start = begin;
    for (const char* q = begin; q < at; ++q) {
      if (*q == '\n') {
        ++pos.line;
        line_start = q + 1;
      }
    }
    for (const char* q = line_start; q < at; ++q) {
      if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) ++pos.column;
    }
    return pos;
  }

  bool fail(const char* at, std::string message) {
    if (!error) error = XmlError{position_of(at), std::move(message)};
    return false;
  }

  bool fail_io(IoError e) {
    if (!error) error = XmlError{Position{}, std::move(e)};
    return false;
  }

  // The character at p as text, for the "{token}" of a message. A byte that cannot be
  // shown (not UTF-8, or not ASCII under a US-ASCII declaration) is the error instead.
  std::string char_at(const char* p, const char* end) {
    if (p >= end) return {};
    char32_t c = 0;
    const std::size_t n = decode_char(p, end, c);
    if (n == 0) return "\uFFFD";
    return std::string(p, n);
  }

  bool fail_eof(const char* at) { return fail(at, "Unexpected end of stream"); }

  // Checks the character at p (a byte the fast loops stopped at: a control or non-ASCII)
  // and returns its length, or 0 after recording the error.
  std::size_t check_char(const char* p, const char* end) {
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
      if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
        fail(p, "Invalid character U+" + hex_code(b));
        return 0;
      }
      return 1;
    }
    char32_t c = 0;
    const std::size_t n = decode_utf8(p, end, c);
    if (n == 0) {
      fail_io(
          IoError::custom_message(ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
      return 0;
    }
    if (ascii_only) {
      fail_io(IoError::custom_message(ErrorKind::InvalidData, "char is not ASCII"));
      return 0;
    }
    if (!is_xml_char(c)) {
      fail(p, "Invalid character U+" + hex_code(c));
      return 0;
    }
    return n;
  }

  // Checks every character of [p, q) (comments, PIs, CDATA, literals).
  bool check_run(const char* p, const char* q) {
    while (p < q) {
      if ((byte_class(*p) & kMiscStop) == 0 || *p == '\r') {
        ++p;
        continue;
      }
      const std::size_t n = check_char(p, q);
      if (n == 0) return false;
      p += n;
    }
    return true;
  }

  // ---- names ----------------------------------------------------------------------

  // Scans a Name at p: returns its end (p itself when no name starts there), or nullptr
  // after an error. `colon` is set to its first ':' if it has one.
  const char* scan_name(const char* p, const char* end, const char** colon = nullptr) {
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
    if (static_cast<std::size_t>(q - p) > kMaxNameBytes) {
      fail(p, std::string(kTooComplex));
      return nullptr;
    }
    if (colon != nullptr) *colon = first_colon;
    return q;
  }

  bool starts_name(const char* p, const char* end) {
    if (p >= end) return false;
    if (byte_class(*p) & kNameStart) return true;
    if (static_cast<unsigned char>(*p) < 0x80) return false;
    char32_t c = 0;
    return decode_char(p, end, c) != 0 && is_name_start(c);
  }

  bool is_name_char_at(const char* p, const char* end) {
    if (p >= end) return false;
    char32_t c = 0;
    return decode_char(p, end, c) != 0 && is_name_char(c);
  }

  // Decodes the character at p where markup is read. A byte that is not UTF-8, or any
  // non-ASCII byte under a US-ASCII declaration, is the document's error: no markup can
  // continue with it, so it is recorded at once.
  std::size_t decode_char(const char* p, const char* end, char32_t& c) {
    const std::size_t n = decode_utf8(p, end, c);
    if (n == 0) {
      fail_io(
          IoError::custom_message(ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    } else if (c >= 0x80 && ascii_only) {
      fail_io(IoError::custom_message(ErrorKind::InvalidData, "char is not ASCII"));
      return 0;
    }
    return n;
  }

  // A qualified name at p: prefix and local part. `context` names the construct for the
  // message when no name starts at p.
  bool scan_qname(const char*& p, const char* end, std::string_view context, std::string_view& raw,
                  std::string_view& prefix, std::string_view& local) {
    // The usual case: an ASCII name without a prefix.
    const char* q0 = p;
    constexpr std::uint8_t kNcNameStart = kNcNameChar | kNameStart;
    if (q0 < end && (byte_class(*q0) & kNcNameStart) == kNcNameStart) {
      ++q0;
      while (q0 < end && (byte_class(*q0) & kNcNameChar) != 0) ++q0;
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
                       std::string_view& raw, std::string_view& prefix, std::string_view& local) {
    if (!starts_name(p, end)) {
      if (p >= end) return fail_eof(p);
      if (is_name_char_at(p, end))
        return fail(p, "Unexpected token inside qualified name: " + char_at(p, end));
      return fail(p, std::string(context) + char_at(p, end));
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
      if (colon == 0 || colon + 1 == raw.size() ||
          raw.find(':', colon + 1) != std::string_view::npos)
        return fail(p, "Qualified name is invalid: " + std::string(raw));
      if (!starts_name(p + colon + 1, q))
        return fail(p + colon + 1,
                    "Unexpected token inside qualified name: " + char_at(p + colon + 1, end));
      prefix = raw.substr(0, colon);
      local = raw.substr(colon + 1);
    }
    p = q;
    return true;
  }

  static const char* skip_space(const char* p, const char* end) {
    while (p < end && is_space(*p)) ++p;
    return p;
  }

  // ---- references -----------------------------------------------------------------

  // A character reference at p ("&#"). Appends the character to out and advances p.
  bool char_reference(const char*& p, const char* end, std::string& out) {
    const char* start = p;
    const char* q = p + 2;
    const bool hex = q < end && *q == 'x';
    if (hex) ++q;
    const char* digits = q;
    std::uint32_t value = 0;
    bool overflow = false;
    while (q < end) {
      const char c = *q;
      std::uint32_t d = 0;
      if (c >= '0' && c <= '9') {
        d = static_cast<std::uint32_t>(c - '0');
      } else if (hex && c >= 'a' && c <= 'f') {
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (hex && c >= 'A' && c <= 'F') {
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        break;
      }
      value = value * (hex ? 16u : 10u) + d;
      if (value > 0x10FFFF) overflow = true, value = 0x110000;
      ++q;
    }
    if (q >= end) return fail_eof(q);
    if (*q != ';') {
      return fail(q, "Unexpected token inside entity: " + char_at(q, end));
    }
    const std::string text(start + 1, q);
    const char32_t c = value;
    if (q == digits || overflow || !(xml11 ? is_xml11_char(c) : is_xml_char(c)))
      return fail(start, "Invalid numeric entity: " + text);
    append_utf8(out, c);
    p = q + 1;
    return true;
  }

  // A reference at p ('&'): sets `name` to the entity's name and advances past ';'.
  bool entity_name(const char*& p, const char* end, std::string_view& name) {
    const char* q = p + 1;
    if (q >= end) return fail_eof(q);
    if (*q == ';') return fail(p, "Encountered empty entity");
    if (!starts_name(q, end)) return fail(q, "Unexpected token inside entity: " + char_at(q, end));
    const char* e = scan_name(q, end);
    if (e == nullptr) return false;
    if (e >= end) return fail_eof(e);
    if (*e != ';') return fail(e, "Unexpected token inside entity: " + char_at(e, end));
    name = std::string_view(q, static_cast<std::size_t>(e - q));
    p = e + 1;
    return true;
  }

  static char predefined(std::string_view name) {
    if (name == "amp") return '&';
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "quot") return '"';
    if (name == "apos") return '\'';
    return 0;
  }

  // Looks an entity up for expansion and charges its size against the limits.
  const Entity* enter_entity(const char* ref, std::string_view name, std::size_t depth) {
    const auto it = entities.find(name);
    if (it == entities.end()) {
      fail(ref, "Undefined entity: " + std::string(name));
      return nullptr;
    }
    if (it->second.external) {
      fail(ref, "Unexpected entity: " + std::string(name));
      return nullptr;
    }
    if (in_document(ref)) {
      entity_ref = ref;
      expanded_now = 0;
    }
    const std::size_t size = it->second.value.size();
    expanded_now += size;
    expanded_total += size;
    if (depth >= kMaxEntityDepth || expanded_now > kMaxEntityChars ||
        expanded_total > expansion_budget) {
      fail(ref, "Entity too big");
      return nullptr;
    }
    return &it->second;
  }

  // ---- attribute values -----------------------------------------------------------

  // The value at p (just after its opening quote), up to the closing quote.
  bool attribute_value(const char*& p, const char* end, char quote, RawAttribute& attr) {
    struct Segment {
      const char* p;
      const char* end;
    };
    Segment stack[kMaxEntityDepth + 1];
    std::size_t sp = 0;
    stack[0] = {p, end};
    const char* start = p;
    // The usual case: no reference and nothing to normalise before the closing quote.
    if (const char* q = find_attr_stop(p, end, quote); q < end && *q == quote) {
      attr.value = std::string_view(start, static_cast<std::size_t>(q - start));
      attr.length = attr.value.size();
      if (attr.length > kMaxValueBytes) return fail(start, std::string(kTooComplex));
      p = q + 1;
      return true;
    }
    bool buffered = false;
    const std::size_t offset = attr_buf.size();
    for (;;) {
      Segment& s = stack[sp];
      const char* q = s.p;
      q = find_attr_stop(q, s.end, quote);
      if (buffered) attr_buf.append(s.p, q);
      if (q >= s.end) {
        if (sp == 0) return fail_eof(q);
        --sp;
        continue;
      }
      const char c = *q;
      if (c == quote && sp == 0) {
        if (buffered) {
          attr.buffered = true;
          attr.offset = offset;
          attr.length = attr_buf.size() - offset;
        } else {
          attr.value = std::string_view(start, static_cast<std::size_t>(q - start));
          attr.length = attr.value.size();
        }
        if (attr.length > kMaxValueBytes) return fail(start, std::string(kTooComplex));
        p = q + 1;
        return true;
      }
      if (!buffered) {
        buffered = true;
        attr_buf.append(start, q);
      }
      if (attr_buf.size() - offset > kMaxValueBytes) return fail(start, std::string(kTooComplex));
      switch (c) {
        case '"':
        case '\'':
          attr_buf += c;
          s.p = q + 1;
          break;
        case '<':
          return fail(q, "'<' is not allowed in attributes");
        case '\t':
        case '\n':
          attr_buf += ' ';
          s.p = q + 1;
          break;
        case '\r':
          attr_buf += ' ';
          s.p = (q + 1 < s.end && q[1] == '\n') ? q + 2 : q + 1;
          break;
        case '&': {
          if (q + 1 < s.end && q[1] == '#') {
            if (!char_reference(q, s.end, attr_buf)) return false;
            s.p = q;
            break;
          }
          std::string_view name;
          const char* ref = q;
          if (!entity_name(q, s.end, name)) return false;
          s.p = q;
          if (const char d = predefined(name)) {
            attr_buf += d;
            break;
          }
          const Entity* e = enter_entity(ref, name, sp + sources.size() - 1);
          if (e == nullptr) return false;
          stack[++sp] = {e->value.data(), e->value.data() + e->value.size()};
          break;
        }
        default: {
          const std::size_t n = check_char(q, s.end);
          if (n == 0) return false;
          attr_buf.append(q, n);
          s.p = q + n;
          break;
        }
      }
    }
  }

  // ---- tags -----------------------------------------------------------------------

  // The default namespace in scope, kept current as bindings come and go.
  std::string_view default_uri;
  void bindings_changed() {
    default_uri = {};
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
      if (it->prefix.empty()) {
        default_uri = it->uri;
        break;
      }
    }
  }

  std::string_view lookup(std::string_view prefix) const {
    if (prefix.empty()) return default_uri;
    if (prefix == "xml") return kXmlNamespace;
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
      if (it->prefix == prefix) return it->uri;
    }
    return {};
  }

  bool bound(std::string_view prefix) const {
    if (prefix == "xml" || prefix == "xmlns") return true;
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
      if (it->prefix == prefix) return !it->uri.empty();
    }
    return false;
  }

  // For tags with many attributes (start_tag compares a few pairwise): sorts names.
  bool has_duplicates(std::vector<std::string_view>& names, std::string_view& dup) {
    std::sort(names.begin(), names.end());
    const auto it = std::adjacent_find(names.begin(), names.end());
    if (it == names.end()) return false;
    dup = *it;
    return true;
  }

  // A start tag at p ('<'); pushes the element and its bindings.
  bool start_tag(const char*& p, const char* end) {
    const char* tag = p;
    ++p;
    std::string_view raw;
    std::string_view prefix;
    std::string_view local;
    if (!scan_qname(p, end, "Unexpected token inside opening tag: ", raw, prefix, local))
      return false;
    raw_attrs.clear();
    attr_buf.clear();
    bool self_closing = false;
    bool namespaced = !prefix.empty();
    for (;;) {
      const char* before = p;
      p = skip_space(p, end);
      if (p >= end) return fail_eof(p);
      if (*p == '>') {
        ++p;
        break;
      }
      if (*p == '/') {
        if (p + 1 < end && p[1] == '>') {
          p += 2;
          self_closing = true;
          break;
        }
        if (p + 1 >= end) return fail_eof(p + 1);
        return fail(p, "Unexpected token inside opening tag: /");
      }
      if (p == before) return fail(p, "Unexpected token inside opening tag: " + char_at(p, end));
      if (raw_attrs.size() >= kMaxAttributes) return fail(tag, std::string(kTooComplex));
      RawAttribute& a = raw_attrs.emplace_back();
      if (!scan_qname(p, end, "Unexpected token inside opening tag: ", a.raw, a.prefix, a.local))
        return false;
      // Size and data apart: one wide load of the view just stored would stall.
      if (!a.prefix.empty() || (a.raw.size() == 5 && std::memcmp(a.raw.data(), "xmlns", 5) == 0))
        namespaced = true;
      p = skip_space(p, end);
      if (p >= end) return fail_eof(p);
      if (*p != '=') return fail(p, "Unexpected token inside opening tag: " + char_at(p, end));
      p = skip_space(p + 1, end);
      if (p >= end) return fail_eof(p);
      if (*p != '"' && *p != '\'')
        return fail(p, "Unexpected token inside opening tag: " + char_at(p, end));
      const char quote = *p++;
      if (!attribute_value(p, end, quote, a)) return false;
    }
    for (RawAttribute& a : raw_attrs) {
      if (a.buffered) a.value = std::string_view(attr_buf).substr(a.offset, a.length);
    }

    // Every attribute name once.
    const std::size_t count = raw_attrs.size();
    if (count > 1 && count < 16) {
      for (std::size_t i = 1; i < count; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          const std::string_view x = raw_attrs[i].raw;
          const std::string_view y = raw_attrs[j].raw;
          if (x.size() == y.size() && x[0] == y[0] &&
              std::memcmp(x.data(), y.data(), x.size()) == 0)
            return fail(tag, "Attribute '" + std::string(raw_attrs[i].raw) + "' is redefined");
        }
      }
    } else if (count >= 16) {
      sort_buf.clear();
      for (const RawAttribute& a : raw_attrs) sort_buf.push_back(a.raw);
      std::string_view dup;
      if (has_duplicates(sort_buf, dup))
        return fail(tag, "Attribute '" + std::string(dup) + "' is redefined");
    }

    if (!namespaced) {
      // No prefixes and no declarations: names are in no namespace unless a default one is.
      attrs.resize(count);
      for (std::size_t i = 0; i < count; ++i) {
        attrs[i].name = QName{{}, raw_attrs[i].local, {}};
        attrs[i].value = raw_attrs[i].value;
      }
      elements.emplace_back(raw, prefix, sources.size(), false);
      last_start = QName{prefix, local, lookup(prefix)};
      pending_end = self_closing;
      return true;
    }
    return namespaced_start(tag, raw, prefix, local, self_closing);
  }

  // The rest of a start tag that declares namespaces or uses prefixes.
  bool namespaced_start(const char* tag, std::string_view raw, std::string_view prefix,
                        std::string_view local, bool self_closing) {
    // Namespace declarations first: they apply to the tag's own names.
    const std::size_t bindings_before = bindings.size();
    std::size_t plain = 0;
    for (const RawAttribute& a : raw_attrs) {
      if (a.raw == "xmlns") {
        if (a.value == kXmlNamespace || a.value == kXmlnsNamespace)
          return fail(tag, "Namespace '" + std::string(a.value) + "' cannot be default");
        bindings.push_back({{}, std::string(a.value)});
      } else if (a.prefix == "xmlns") {
        if (a.local == "xmlns") return fail(tag, "Cannot redefine XMLNS prefix");
        if (a.local == "xml") {
          if (a.value != kXmlNamespace)
            return fail(tag, "Default XMLNS prefix cannot be rebound to another value");
          continue;
        }
        if (a.value == kXmlnsNamespace) return fail(tag, "Cannot redefine XMLNS prefix");
        if (a.value == kXmlNamespace)
          return fail(tag, "Default XMLNS prefix cannot be rebound to another value");
        if (a.value.empty() && !xml11)
          return fail(tag, "Cannot undefine prefix '" + std::string(a.local) + "'");
        bindings.push_back({a.local, std::string(a.value)});
      } else {
        ++plain;
      }
    }

    if (bindings.size() != bindings_before) bindings_changed();
    if (prefix == "xmlns") return fail(tag, "'xmlns' cannot be an element name prefix");
    if (!prefix.empty() && !bound(prefix))
      return fail(tag, "Element " + std::string(raw) + " prefix is unbound");

    attrs.clear();
    attrs.reserve(plain);
    bool any_prefixed = false;
    for (const RawAttribute& a : raw_attrs) {
      if (a.raw == "xmlns" || a.prefix == "xmlns") continue;
      Attribute out;
      out.name.prefix = a.prefix;
      out.name.local = a.local;
      out.value = a.value;
      if (!a.prefix.empty()) {
        if (!bound(a.prefix))
          return fail(tag, "Attribute " + std::string(a.raw) + " prefix is unbound");
        any_prefixed = true;
      }
      attrs.push_back(out);
    }

    const bool scope = bindings.size() != bindings_before;
    if (scope) scopes.push_back(bindings_before);
    elements.emplace_back(raw, prefix, sources.size(), scope);
    // Views into `bindings` are taken only now that it no longer grows for this tag.
    for (Attribute& a : attrs) {
      if (!a.name.prefix.empty()) a.name.namespace_uri = lookup(a.name.prefix);
    }
    if (any_prefixed) {
      // Two prefixes bound to one namespace name must not give one attribute twice.
      std::vector<std::string> expanded;
      for (const Attribute& a : attrs) {
        if (a.name.prefix.empty()) continue;
        expanded.push_back(std::string(a.name.namespace_uri) + '\n' + std::string(a.name.local));
      }
      std::sort(expanded.begin(), expanded.end());
      const auto it = std::adjacent_find(expanded.begin(), expanded.end());
      if (it != expanded.end()) {
        for (const Attribute& a : attrs) {
          if (!a.name.prefix.empty() &&
              std::string(a.name.namespace_uri) + '\n' + std::string(a.name.local) == *it)
            return fail(tag, "Attribute '" + std::string(a.name.prefix) + ":" +
                                 std::string(a.name.local) + "' is redefined");
        }
      }
    }
    last_start.prefix = prefix;
    last_start.local = local;
    last_start.namespace_uri = lookup(prefix);
    pending_end = self_closing;
    return true;
  }

  // An end tag at p ("</").
  bool end_tag(const char*& p, const char* end) {
    const char* tag = p;
    p += 2;
    const OpenElement& open = elements.back();
    // The usual case: the name of the open element, then '>'.
    const std::size_t n = open.length;
    if (static_cast<std::size_t>(end - p) > n && p[n] == '>' && std::memcmp(p, open.raw, n) == 0 &&
        open.source_depth() == sources.size()) {
      p += n + 1;
      return true;
    }
    std::string_view raw;
    std::string_view prefix;
    std::string_view local;
    if (!scan_qname(p, end, "Unexpected token inside closing tag: ", raw, prefix, local))
      return false;
    p = skip_space(p, end);
    if (p >= end) return fail_eof(p);
    if (*p != '>') return fail(p, "Unexpected token inside closing tag: " + char_at(p, end));
    ++p;
    if (open.source_depth() != sources.size()) return fail(tag, "Unexpected token: </");
    if (open.prefix() != prefix || open.local() != local) {
      std::string closing = render_name(prefix, local, bound(prefix) ? lookup(prefix) : "");
      std::string opening = render_name(open.prefix(), open.local(), lookup(open.prefix()));
      return fail(tag, "Unexpected closing tag: " + closing + " != " + opening);
    }
    return true;
  }

  static std::string render_name(std::string_view prefix, std::string_view local,
                                 std::string_view uri) {
    std::string s;
    if (!uri.empty()) {
      s += '{';
      s += uri;
      s += '}';
    }
    if (!prefix.empty()) {
      s += prefix;
      s += ':';
    }
    s += local;
    return s;
  }

  // Sets every field, so that an event may be filled over the previous one.
  void element_event(Event& ev, EventType type) const {
    ev.type = type;
    const OpenElement& e = elements.back();
    ev.name.prefix = e.prefix();
    ev.name.local = e.local();
    ev.name.namespace_uri = lookup(ev.name.prefix);
    ev.attributes = type == EventType::StartElement ? std::span<const Attribute>(attrs)
                                                    : std::span<const Attribute>();
    ev.text = {};
  }

  // ---- comments, processing instructions, CDATA -----------------------------------

  // A comment at p ("<!--").
  bool comment(const char*& p, const char* end) {
    const char* q = p + 4;
    for (;;) {
      const void* hit = std::memchr(q, '-', static_cast<std::size_t>(end - q));
      if (hit == nullptr) {
        if (!check_run(p + 4, end)) return false;
        return fail_eof(end);
      }
      const char* d = static_cast<const char*>(hit);
      if (d + 1 < end && d[1] == '-') {
        if (!check_run(p + 4, d)) return false;
        if (d + 2 >= end) return fail_eof(d + 2);
        if (d[2] != '>')
          return fail(d, "Unexpected token '--' before '" + char_at(d + 2, end) + "'");
        p = d + 3;
        return true;
      }
      q = d + 1;
    }
  }

  // A processing instruction at p ("<?"), other than the XML declaration.
  bool processing_instruction(const char*& p, const char* end) {
    const char* start = p;
    const char* q = p + 2;
    if (!starts_name(q, end)) {
      if (q >= end) return fail_eof(q);
      return fail(q, "Encountered processing instruction without a name");
    }
    const char* e = scan_name(q, end);
    if (e == nullptr) return false;
    const std::string_view name(q, static_cast<std::size_t>(e - q));
    if (iequals_ascii(name, "xml"))
      return fail(start, "Invalid processing instruction: <?" + std::string(name) +
                             " - \"<?xml\"-like PI is only valid at the beginning of the document");
    if (e >= end) return fail_eof(e);
    if (starts_with(e, end, "?>")) {
      p = e + 2;
      return true;
    }
    if (!is_space(*e))
      return fail(e, "Unexpected token inside processing instruction: <?" + std::string(name) +
                         token_name(e, end));
    const char* body = e;
    for (;;) {
      const void* hit = std::memchr(body, '?', static_cast<std::size_t>(end - body));
      if (hit == nullptr) {
        if (!check_run(e, end)) return false;
        return fail_eof(end);
      }
      const char* m = static_cast<const char*>(hit);
      if (m + 1 < end && m[1] == '>') {
        if (!check_run(e, m)) return false;
        p = m + 2;
        return true;
      }
      body = m + 1;
    }
  }

  // The markup token or character at p, as messages write it.
  std::string token_name(const char* p, const char* end) {
    static constexpr std::string_view kTokens[] = {"<![CDATA[", "<!DOCTYPE", "<!--", "-->", "]]>",
                                                   "</",        "<?",        "?>",   "/>",  "<!"};
    for (std::string_view t : kTokens) {
      if (starts_with(p, end, t)) return std::string(t);
    }
    return char_at(p, end);
  }

  // ---- the XML declaration --------------------------------------------------------

  bool xml_declaration(const char*& p, const char* end) {
    const char* start = p;
    const char* q = p + 5;
    int stage = 0;  // 0: version expected; 1: encoding or standalone; 2: standalone; 3: end
    auto pi_error = [&](const char* at) {
      return fail(at, "Unexpected token inside processing instruction: <?" +
                          std::string(start + 2, at) + token_name(at, end));
    };
    for (;;) {
      const char* before = q;
      q = skip_space(q, end);
      if (q >= end) return fail_eof(q);
      if (starts_with(q, end, "?>")) {
        if (stage == 0) return pi_error(q);
        p = q + 2;
        break;
      }
      if (q == before || !starts_name(q, end)) return pi_error(q);
      const char* ne = scan_name(q, end);
      if (ne == nullptr) return false;
      const std::string_view name(q, static_cast<std::size_t>(ne - q));
      int kind = -1;
      if (name == "version" && stage == 0) kind = 0;
      if (name == "encoding" && stage == 1) kind = 1;
      if (name == "standalone" && (stage == 1 || stage == 2)) kind = 2;
      if (kind < 0) return fail(q, "Unexpected name inside XML declaration: " + std::string(name));
      q = skip_space(ne, end);
      if (q >= end) return fail_eof(q);
      if (*q != '=') return pi_error(q);
      q = skip_space(q + 1, end);
      if (q >= end) return fail_eof(q);
      if (*q != '"' && *q != '\'') return pi_error(q);
      const char quote = *q;
      const char* vs = q + 1;
      const char* ve = vs;
      while (ve < end && *ve != quote && *ve != '<' && *ve != '>') ++ve;
      if (ve >= end) return fail_eof(ve);
      if (*ve != quote) return pi_error(ve);
      const std::string_view value(vs, static_cast<std::size_t>(ve - vs));
      if (!check_run(vs, ve)) return false;
      if (kind == 0) {
        if (value == "1.1") {
          xml11 = true;
        } else if (value != "1.0") {
          return fail(vs, "Invalid XML version: " + std::string(value));
        }
        stage = 1;
      } else if (kind == 1) {
        if (!declare_encoding(vs, value)) return false;
        stage = 2;
      } else {
        if (value != "yes" && value != "no")
          return fail(vs, "Invalid standalone declaration value: " + std::string(value));
        stage = 3;
      }
      q = ve + 1;
    }
    if (latin1_pending) {
      // Every byte after the declaration is one character: re-encode the rest as UTF-8.
      const std::size_t head = static_cast<std::size_t>(p - doc.data());
      converted.reserve(doc.size() + doc.size() / 4);
      converted.assign(doc.data(), head);
      for (std::size_t i = head; i < doc.size(); ++i)
        append_utf8(converted, static_cast<unsigned char>(doc[i]));
      doc = converted;
      begin = doc.data() + (bom ? 3 : 0);
      p = doc.data() + head;
      sources[0] = {p, doc.data() + doc.size(), 0};
    }
    return true;
  }

  bool declare_encoding(const char* at, std::string_view name) {
    auto mismatch = [&](std::string_view declared) {
      return fail(at, "Declared encoding " + std::string(declared) + ", but uses UTF-8");
    };
    if (iequals_ascii(name, "utf-8") || iequals_ascii(name, "utf8")) return true;
    if (iequals_ascii(name, "iso-8859-1") || iequals_ascii(name, "latin1")) {
      if (bom) return mismatch("ISO-8859-1");
      latin1_pending = true;
      return true;
    }
    if (iequals_ascii(name, "ascii") || iequals_ascii(name, "us-ascii")) {
      if (bom) return mismatch("US-ASCII");
      ascii_only = true;
      return true;
    }
    if (iequals_ascii(name, "utf-16") || iequals_ascii(name, "utf16")) return mismatch("UTF-16");
    return fail(at, "Unsupported encoding: " + std::string(name));
  }

  // ---- the document type declaration ----------------------------------------------

  // A quoted literal at p; sets [vs, ve) to its content.
  bool literal(const char*& p, const char* end, const char*& vs, const char*& ve) {
    if (p >= end) return fail_eof(p);
    if (*p != '"' && *p != '\'') return fail(p, "Unexpected token: " + token_name(p, end));
    const char quote = *p;
    vs = p + 1;
    const void* hit = std::memchr(vs, quote, static_cast<std::size_t>(end - vs));
    if (hit == nullptr) return fail_eof(end);
    ve = static_cast<const char*>(hit);
    if (!check_run(vs, ve)) return false;
    p = ve + 1;
    return true;
  }

  static bool is_pubid_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view(" \r\n-'()+,./:=?;!*#@$_%").find(c) != std::string_view::npos;
  }

  // SYSTEM "..." or PUBLIC "..." "..." at p (a name); never fetched.
  bool external_id(const char*& p, const char* end, bool& found) {
    found = false;
    if (!starts_name(p, end)) return true;
    const char* ne = scan_name(p, end);
    if (ne == nullptr) return false;
    const std::string_view kw(p, static_cast<std::size_t>(ne - p));
    const bool system = kw == "SYSTEM";
    if (!system && kw != "PUBLIC") return fail(p, "Unexpected name: " + std::string(kw));
    const char* q = skip_space(ne, end);
    if (q == ne) return fail(q, "Unexpected token: " + token_name(q, end));
    const char* vs = nullptr;
    const char* ve = nullptr;
    if (!system) {
      if (!literal(q, end, vs, ve)) return false;
      for (const char* c = vs; c < ve; ++c) {
        if (!is_pubid_char(*c)) return fail(c, "Unexpected token: " + char_at(c, end));
      }
      const char* after = q;
      q = skip_space(q, end);
      if (q == after) return fail(q, "Unexpected token: " + token_name(q, end));
    }
    if (!literal(q, end, vs, ve)) return false;
    p = q;
    found = true;
    return true;
  }

  // An entity value literal at p; character references replaced, other references kept.
  bool entity_value(const char*& p, const char* end, std::string& out) {
    if (p >= end) return fail_eof(p);
    if (*p != '"' && *p != '\'') return fail(p, "Unexpected token: " + token_name(p, end));
    const char quote = *p++;
    for (;;) {
      const char* q = p;
      while (q < end && *q != quote && *q != '%' && *q != '&' && *q != '\r' &&
             (byte_class(*q) & kMiscStop) == 0)
        ++q;
      out.append(p, q);
      if (out.size() > kMaxValueBytes) return fail(q, std::string(kTooComplex));
      if (q >= end) return fail_eof(q);
      const char c = *q;
      if (c == quote) {
        p = q + 1;
        return true;
      }
      if (c == '%') return fail(q, "Unexpected token: %");
      if (c == '\r') {
        out += '\n';
        p = (q + 1 < end && q[1] == '\n') ? q + 2 : q + 1;
        continue;
      }
      if (c == '&') {
        if (q + 1 < end && q[1] == '#') {
          if (!char_reference(q, end, out)) return false;
          p = q;
          continue;
        }
        const char* ref = q;
        std::string_view name;
        if (!entity_name(q, end, name)) return false;
        out.append(ref, q);
        p = q;
        continue;
      }
      const std::size_t n = check_char(q, end);
      if (n == 0) return false;
      out.append(q, n);
      p = q + n;
    }
  }

  // <!ENTITY at p.
  bool entity_declaration(const char*& p, const char* end) {
    const char* q = p + 8;
    const char* after = q;
    q = skip_space(q, end);
    if (q >= end) return fail_eof(q);
    if (q == after) return fail(q, "Unexpected token: " + token_name(q, end));
    bool parameter = false;
    if (*q == '%') {
      parameter = true;
      after = ++q;
      q = skip_space(q, end);
      if (q == after) return fail(q, "Unexpected token: " + token_name(q, end));
    }
    if (!starts_name(q, end)) {
      if (q >= end) return fail_eof(q);
      return fail(q, "Unexpected token: " + token_name(q, end));
    }
    const char* ne = scan_name(q, end);
    if (ne == nullptr) return false;
    const std::string_view name(q, static_cast<std::size_t>(ne - q));
    if (name.find(':') != std::string_view::npos)
      return fail(q, "Qualified name is invalid: " + std::string(name));
    q = skip_space(ne, end);
    if (q == ne) return fail(q, "Unexpected token: " + token_name(q, end));
    Entity entity;
    bool external = false;
    if (!external_id(q, end, external)) return false;
    if (external) {
      entity.external = true;
      const char* a = q;
      q = skip_space(q, end);
      if (starts_name(q, end)) {
        const char* ke = scan_name(q, end);
        if (ke == nullptr) return false;
        const std::string_view kw(q, static_cast<std::size_t>(ke - q));
        if (kw != "NDATA" || parameter || q == a)
          return fail(q, "Unexpected name: " + std::string(kw));
        const char* b = ke;
        q = skip_space(ke, end);
        if (q == b || !starts_name(q, end))
          return fail(q, "Unexpected token: " + token_name(q, end));
        q = scan_name(q, end);
        if (q == nullptr) return false;
      }
    } else {
      if (!entity_value(q, end, entity.value)) return false;
    }
    q = skip_space(q, end);
    if (q >= end) return fail_eof(q);
    if (*q != '>') return fail(q, "Unexpected token: " + token_name(q, end));
    p = q + 1;
    if (parameter) {
      parameters.try_emplace(name, std::move(entity));
    } else if (!predefined(name)) {
      entities.try_emplace(name, std::move(entity));
    }
    return true;
  }

  // Element type, attribute-list and notation declarations are checked for form and
  // otherwise dropped: no attribute defaults are applied.

  // S at p, required; returns the position after it or nullptr after an error.
  const char* need_space(const char* p, const char* end) {
    const char* q = skip_space(p, end);
    if (q >= end) {
      fail_eof(q);
      return nullptr;
    }
    if (q == p) {
      fail(q, "Unexpected token: " + token_name(q, end));
      return nullptr;
    }
    return q;
  }

  // A Name at p, required.
  const char* need_name(const char* p, const char* end) {
    if (!starts_name(p, end)) {
      if (p >= end) {
        fail_eof(p);
      } else {
        fail(p, "Unexpected token: " + token_name(p, end));
      }
      return nullptr;
    }
    return scan_name(p, end);
  }

  // The end of a declaration: S? '>'.
  bool declaration_end(const char*& p, const char* end) {
    p = skip_space(p, end);
    if (p >= end) return fail_eof(p);
    if (*p != '>') return fail(p, "Unexpected token: " + token_name(p, end));
    ++p;
    return true;
  }

  static bool quantifier(char c) { return c == '?' || c == '*' || c == '+'; }

  // <!ELEMENT at p: Name, then EMPTY, ANY, mixed content or a content model.
  bool element_declaration(const char*& p, const char* end) {
    const char* q = need_space(p + 9, end);
    if (q == nullptr || (q = need_name(q, end)) == nullptr) return false;
    if ((q = need_space(q, end)) == nullptr) return false;
    if (starts_name(q, end)) {
      const char* ne = scan_name(q, end);
      if (ne == nullptr) return false;
      const std::string_view kw(q, static_cast<std::size_t>(ne - q));
      if (kw != "EMPTY" && kw != "ANY") return fail(q, "Unexpected name: " + std::string(kw));
      q = ne;
    } else if (q < end && *q == '(') {
      const char* r = skip_space(q + 1, end);
      if (starts_with(r, end, "#PCDATA")) {
        if (!mixed_content(r, end)) return false;
        q = r;
      } else if (!content_model(q, end)) {
        return false;
      }
    } else {
      return fail(q, "Unexpected token: " + token_name(q, end));
    }
    p = q;
    return declaration_end(p, end);
  }

  // '(' S? '#PCDATA' (S? '|' S? Name)* S? ')*', or without names ')' alone; p at '#'.
  bool mixed_content(const char*& p, const char* end) {
    const char* q = p + 7;
    bool names = false;
    for (;;) {
      q = skip_space(q, end);
      if (q >= end) return fail_eof(q);
      if (*q == ')') {
        ++q;
        if (q < end && *q == '*') {
          ++q;
        } else if (names) {
          return fail(q, "Unexpected token: " + token_name(q, end));
        }
        break;
      }
      if (*q != '|') return fail(q, "Unexpected token: " + token_name(q, end));
      q = skip_space(q + 1, end);
      if ((q = need_name(q, end)) == nullptr) return false;
      names = true;
    }
    p = q;
    return true;
  }

  // A content model of choices and sequences at p ('('), read with an explicit stack.
  bool content_model(const char*& p, const char* end) {
    std::vector<char> separators;  // per open group: 0 until its first ',' or '|'
    const char* q = p;
    bool want_particle = true;
    for (;;) {
      q = skip_space(q, end);
      if (q >= end) return fail_eof(q);
      if (want_particle) {
        if (*q == '(') {
          separators.push_back(0);
          ++q;
          continue;
        }
        if ((q = need_name(q, end)) == nullptr) return false;
        if (q < end && quantifier(*q)) ++q;
        want_particle = false;
        continue;
      }
      const char c = *q;
      if (c == ')') {
        separators.pop_back();
        ++q;
        if (q < end && quantifier(*q)) ++q;
        if (separators.empty()) break;
        continue;
      }
      if (c != ',' && c != '|') return fail(q, "Unexpected token: " + token_name(q, end));
      char& sep = separators.back();
      if (sep != 0 && sep != c) return fail(q, "Unexpected token: " + token_name(q, end));
      sep = c;
      ++q;
      want_particle = true;
    }
    p = q;
    return true;
  }

  // <!ATTLIST at p: Name, then attribute definitions.
  bool attlist_declaration(const char*& p, const char* end) {
    const char* q = need_space(p + 9, end);
    if (q == nullptr || (q = need_name(q, end)) == nullptr) return false;
    for (;;) {
      const char* before = q;
      q = skip_space(q, end);
      if (q >= end) return fail_eof(q);
      if (*q == '>') break;
      if (q == before) return fail(q, "Unexpected token: " + token_name(q, end));
      if ((q = need_name(q, end)) == nullptr) return false;
      if ((q = need_space(q, end)) == nullptr) return false;
      if (*q == '(') {
        if (!enumeration(q, end, false)) return false;
      } else {
        const char* te = need_name(q, end);
        if (te == nullptr) return false;
        const std::string_view type(q, static_cast<std::size_t>(te - q));
        static constexpr std::string_view kTypes[] = {"CDATA",  "ID",       "IDREF",   "IDREFS",
                                                      "ENTITY", "ENTITIES", "NMTOKEN", "NMTOKENS"};
        if (type == "NOTATION") {
          if ((q = need_space(te, end)) == nullptr) return false;
          if (*q != '(') return fail(q, "Unexpected token: " + token_name(q, end));
          if (!enumeration(q, end, true)) return false;
        } else if (std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes)) {
          q = te;
        } else {
          return fail(q, "Unexpected name: " + std::string(type));
        }
      }
      if ((q = need_space(q, end)) == nullptr) return false;
      if (*q == '#') {
        const char* ke = need_name(q + 1, end);
        if (ke == nullptr) return false;
        const std::string_view kw(q + 1, static_cast<std::size_t>(ke - q - 1));
        if (kw == "REQUIRED" || kw == "IMPLIED") {
          q = ke;
          continue;
        }
        if (kw != "FIXED") return fail(q, "Unexpected name: " + std::string(kw));
        if ((q = need_space(ke, end)) == nullptr) return false;
      }
      if (*q != '"' && *q != '\'') return fail(q, "Unexpected token: " + token_name(q, end));
      // The default value obeys the rules of attribute values, references included.
      const char quote = *q++;
      RawAttribute ignored;
      attr_buf.clear();
      if (!attribute_value(q, end, quote, ignored)) return false;
    }
    p = q + 1;
    return true;
  }

  // '(' S? token (S? '|' S? token)* S? ')' at p: names for NOTATION, else name tokens.
  bool enumeration(const char*& p, const char* end, bool names) {
    const char* q = p + 1;
    for (;;) {
      q = skip_space(q, end);
      if (names) {
        if ((q = need_name(q, end)) == nullptr) return false;
      } else {
        const char* t = q;
        while (q < end && is_name_char_at(q, end)) {
          char32_t c = 0;
          q += decode_char(q, end, c);
        }
        if (q == t) {
          if (q >= end) return fail_eof(q);
          return fail(q, "Unexpected token: " + token_name(q, end));
        }
      }
      q = skip_space(q, end);
      if (q >= end) return fail_eof(q);
      if (*q == ')') break;
      if (*q != '|') return fail(q, "Unexpected token: " + token_name(q, end));
      ++q;
    }
    p = q + 1;
    return true;
  }

  // <!NOTATION at p: Name, then SYSTEM literal, or PUBLIC literal with an optional one.
  bool notation_declaration(const char*& p, const char* end) {
    const char* q = need_space(p + 10, end);
    if (q == nullptr || (q = need_name(q, end)) == nullptr) return false;
    if ((q = need_space(q, end)) == nullptr) return false;
    const char* ke = need_name(q, end);
    if (ke == nullptr) return false;
    const std::string_view kw(q, static_cast<std::size_t>(ke - q));
    if (kw != "SYSTEM" && kw != "PUBLIC") return fail(q, "Unexpected name: " + std::string(kw));
    if ((q = need_space(ke, end)) == nullptr) return false;
    const char* vs = nullptr;
    const char* ve = nullptr;
    if (!literal(q, end, vs, ve)) return false;
    if (kw == "PUBLIC") {
      for (const char* c = vs; c < ve; ++c) {
        if (!is_pubid_char(*c)) return fail(c, "Unexpected token: " + char_at(c, end));
      }
      const char* after = q;
      q = skip_space(q, end);
      if (q < end && (*q == '"' || *q == '\'')) {
        if (q == after) return fail(q, "Unexpected token: " + token_name(q, end));
        if (!literal(q, end, vs, ve)) return false;
      }
    }
    p = q;
    return declaration_end(p, end);
  }

  bool doctype(const char*& p, const char* end) {
    const char* q = p + 9;
    const char* after = q;
    q = skip_space(q, end);
    if (q >= end) return fail_eof(q);
    if (q == after || !starts_name(q, end))
      return fail(q, "Unexpected token: " + token_name(q, end));
    q = scan_name(q, end);
    if (q == nullptr) return false;
    after = q;
    q = skip_space(q, end);
    if (q != after) {
      bool found = false;
      if (!external_id(q, end, found)) return false;
      if (found) unread_external = true;
      q = skip_space(q, end);
    }
    if (q >= end) return fail_eof(q);
    if (*q == '[') {
      ++q;
      if (!internal_subset(q, end)) return false;
      q = skip_space(q, end);
    }
    if (q >= end) return fail_eof(q);
    if (*q != '>') return fail(q, "Unexpected token: " + token_name(q, end));
    p = q + 1;
    return true;
  }

  // The internal subset after '['. Parameter-entity references between declarations are
  // read in place from an explicit stack; external ones are never loaded.
  bool internal_subset(const char*& p, const char* end) {
    struct Segment {
      const char* p;
      const char* end;
    };
    std::vector<Segment> pes;
    for (;;) {
      const char*& q = pes.empty() ? p : pes.back().p;
      const char* e = pes.empty() ? end : pes.back().end;
      q = skip_space(q, e);
      if (q >= e) {
        if (pes.empty()) return fail_eof(q);
        pes.pop_back();
        continue;
      }
      const char c = *q;
      if (c == ']' && pes.empty()) {
        ++q;
        return true;
      }
      if (c == '%') {
        const char* ref = q;
        const char* ne = need_name(q + 1, e);
        if (ne == nullptr) return false;
        if (ne >= e) return fail_eof(ne);
        if (*ne != ';') return fail(ne, "Unexpected token: " + token_name(ne, e));
        const std::string_view name(q + 1, static_cast<std::size_t>(ne - q - 1));
        q = ne + 1;
        const auto it = parameters.find(name);
        if (it == parameters.end()) {
          if (unread_external) continue;
          return fail(ref, "Undefined entity: " + std::string(name));
        }
        if (it->second.external) {
          unread_external = true;
          continue;
        }
        if (in_document(ref)) entity_ref = ref;
        expanded_total += it->second.value.size();
        if (pes.size() >= kMaxEntityDepth || expanded_total > expansion_budget)
          return fail(ref, "Entity too big");
        const std::string& v = it->second.value;
        pes.push_back({v.data(), v.data() + v.size()});
        continue;
      }
      if (c != '<') return fail(q, "Unexpected token: " + token_name(q, e));
      if (starts_with(q, e, "<!--")) {
        if (!comment(q, e)) return false;
        continue;
      }
      if (starts_with(q, e, "<?")) {
        if (!processing_instruction(q, e)) return false;
        continue;
      }
      if (!starts_with(q, e, "<!")) return fail(q, "Unexpected token: " + token_name(q, e));
      const char* ns = q + 2;
      if (!starts_name(ns, e)) {
        if (ns >= e) return fail_eof(ns);
        return fail(q, "Unexpected token: " + token_name(q, e));
      }
      const char* ne = scan_name(ns, e);
      if (ne == nullptr) return false;
      const std::string_view kw(ns, static_cast<std::size_t>(ne - ns));
      bool ok = false;
      if (kw == "ENTITY") {
        ok = entity_declaration(q, e);
      } else if (kw == "ELEMENT") {
        ok = element_declaration(q, e);
      } else if (kw == "ATTLIST") {
        ok = attlist_declaration(q, e);
      } else if (kw == "NOTATION") {
        ok = notation_declaration(q, e);
      } else {
        return fail(q, "Unknown markup declaration: " + std::string(kw));
      }
      if (!ok) return false;
    }
  }

  // ---- the prolog -----------------------------------------------------------------

  // Reads up to and including the root element's start tag.
  bool prolog() {
    Source& s = sources[0];
    const char* p = s.p;
    const char* end = s.end;
    if (starts_with(p, end, "<?xml") && p + 5 < end && (is_space(p[5]) || p[5] == '?')) {
      if (!xml_declaration(p, end)) return false;
      end = sources[0].end;
    }
    bool seen_doctype = false;
    for (;;) {
      p = skip_space(p, end);
      if (p >= end) return fail(p, "Unexpected end of stream: no root element found");
      if (*p != '<')
        return fail(p, "Unexpected characters outside the root element: " + token_name(p, end));
      if (p + 1 >= end) return fail_eof(p + 1);
      const char c = p[1];
      if (c == '?') {
        if (!processing_instruction(p, end)) return false;
      } else if (c == '!') {
        if (starts_with(p, end, "<!--")) {
          if (!comment(p, end)) return false;
        } else if (starts_with(p, end, "<!DOCTYPE") && !seen_doctype) {
          seen_doctype = true;
          if (!doctype(p, end)) return false;
        } else {
          return fail(p, "Unexpected token: " + token_name(p, end));
        }
      } else if (c == '/') {
        return fail(p, "Unexpected token: </");
      } else {
        if (!start_tag(p, end)) return false;
        sources[0].p = p;
        return true;
      }
    }
  }

  // ---- content --------------------------------------------------------------------

  // Text being gathered: a view while it is one run of one source, else text_buf.
  const char* view_begin = nullptr;
  const char* view_end = nullptr;
  bool buffered_text = false;

  void to_buffer() {
    if (!buffered_text) {
      if (view_begin != nullptr) {
        text_buf.assign(view_begin, view_end);
      } else {
        text_buf.clear();
      }
      buffered_text = true;
    }
  }

  bool add_run(const char* b, const char* e) {
    if (b == e) return true;
    if (buffered_text) {
      text_buf.append(b, e);
      if (text_buf.size() > kMaxValueBytes) return fail(b, std::string(kTooComplex));
    } else if (view_begin == nullptr) {
      view_begin = b;
      view_end = e;
    } else if (view_end == b) {
      view_end = e;
    } else {
      to_buffer();
      text_buf.append(b, e);
    }
    if (!buffered_text && static_cast<std::size_t>(view_end - view_begin) > kMaxValueBytes)
      return fail(b, std::string(kTooComplex));
    return true;
  }

  // Whether the view holds only white space; checked once per byte across calls.
  const char* space_checked = nullptr;
  bool leading_space() {
    if (space_checked == nullptr || space_checked < view_begin) space_checked = view_begin;
    while (space_checked < view_end && is_space(*space_checked)) ++space_checked;
    return space_checked == view_end;
  }

  void add_char(char c) {
    to_buffer();
    text_buf += c;
  }

  // The trimmed text gathered so far (empty when it is only white space).
  std::string_view gathered() const {
    if (buffered_text) return trim_space(text_buf);
    if (view_begin == nullptr) return {};
    return trim_space(
        std::string_view(view_begin, static_cast<std::size_t>(view_end - view_begin)));
  }

  // Reads the next event of the root element's content.
  bool content(Event& ev) {
    view_begin = view_end = nullptr;
    space_checked = nullptr;
    buffered_text = false;
    text_buf.clear();
    // Leading white space is trimmed whatever follows it: between tags that is all there is.
    sources.back().p = skip_space(sources.back().p, sources.back().end);
    for (;;) {
      Source& s = sources.back();
      const char* p = s.p;
      const char* end = s.end;
      const char* run = p;
      for (;;) {
        p = find_text_stop(p, end);
        if (p >= end) break;
        const char c = *p;
        if (c == ']') {
          if (starts_with(p, end, "]]>")) {
            s.p = p;
            return fail(p, "Unexpected token: ]]>");
          }
          ++p;
          continue;
        }
        if (c == '<' || c == '&' || c == '\r') break;
        const std::size_t n = check_char(p, end);
        if (n == 0) return false;
        p += n;
      }
      if (!add_run(run, p)) return false;
      if (p >= end) {
        s.p = p;
        if (sources.size() == 1)
          return fail(p, "Unexpected end of stream: still inside the root element");
        if (elements.size() != s.elements_at_start) return fail_eof(p);
        sources.pop_back();
        if (!buffered_text && view_begin != nullptr) to_buffer();
        continue;
      }
      const char c = *p;
      if (c == '\r') {
        // White space before any other character is trimmed away whatever its line ends,
        // so a view over it may keep them.
        if (!buffered_text && view_begin != nullptr && view_end == p && leading_space()) {
          view_end = p + 1;
          s.p = p + 1;
          continue;
        }
        if (!buffered_text && view_begin == nullptr) {
          view_begin = p;
          view_end = p + 1;
          space_checked = p;
          s.p = p + 1;
          continue;
        }
        if (sources.size() > 1) {
          // In replacement text a CR came from a character reference: it stays.
          add_char('\r');
          s.p = p + 1;
          continue;
        }
        add_char('\n');
        s.p = (p + 1 < end && p[1] == '\n') ? p + 2 : p + 1;
        continue;
      }
      if (c == '&') {
        if (p + 1 < end && p[1] == '#') {
          to_buffer();
          if (!char_reference(p, end, text_buf)) return false;
          s.p = p;
          continue;
        }
        const char* ref = p;
        std::string_view name;
        if (!entity_name(p, end, name)) return false;
        s.p = p;
        if (const char d = predefined(name)) {
          add_char(d);
          continue;
        }
        const Entity* e = enter_entity(ref, name, sources.size() - 1);
        if (e == nullptr) return false;
        to_buffer();
        if (!e->value.empty())
          sources.push_back({e->value.data(), e->value.data() + e->value.size(), elements.size()});
        continue;
      }
      // '<'
      if (p + 1 >= end) return fail_eof(p + 1);
      const char n = p[1];
      if (n == '!') {
        if (starts_with(p, end, "<!--")) {
          if (!comment(p, end)) return false;
          s.p = p;
          if (!buffered_text && view_begin != nullptr) to_buffer();
          continue;
        }
        if (starts_with(p, end, "<![CDATA[")) {
          const char* b = p + 9;
          const char* e = b;
          for (;;) {
            const void* hit = std::memchr(e, ']', static_cast<std::size_t>(end - e));
            if (hit == nullptr) return fail(p, "Unclosed <![CDATA[");
            e = static_cast<const char*>(hit);
            if (starts_with(e, end, "]]>")) break;
            ++e;
          }
          if (!check_run(b, e)) return false;
          to_buffer();
          for (const char* c2 = b; c2 < e;) {
            const void* cr = std::memchr(c2, '\r', static_cast<std::size_t>(e - c2));
            const char* stop = cr ? static_cast<const char*>(cr) : e;
            text_buf.append(c2, stop);
            if (stop == e) break;
            text_buf += '\n';
            c2 = (stop + 1 < e && stop[1] == '\n') ? stop + 2 : stop + 1;
          }
          if (text_buf.size() > kMaxValueBytes) return fail(p, std::string(kTooComplex));
          s.p = e + 3;
          continue;
        }
        s.p = p;
        return fail(p, "Unexpected token: " + token_name(p, end));
      }
      if (n == '?') {
        if (!processing_instruction(p, end)) return false;
        s.p = p;
        if (!buffered_text && view_begin != nullptr) to_buffer();
        continue;
      }
      // A tag: hand out the text gathered before it first.
      s.p = p;
      const std::string_view text = gathered();
      if (!text.empty()) {
        ev = Event{};
        ev.type = EventType::Text;
        ev.text = text;
        return true;
      }
      if (n == '/') {
        if (!end_tag(p, end)) return false;
        s.p = p;
        element_event(ev, EventType::EndElement);
        pending_pop = true;
        return true;
      }
      if (!start_tag(p, end)) return false;
      s.p = p;
      element_event(ev, EventType::StartElement);
      return true;
    }
  }

  void pop_element() {
    if (elements.back().scope()) {
      bindings.resize(scopes.back());
      scopes.pop_back();
      bindings_changed();
    }
    elements.pop_back();
    if (elements.empty()) state = State::Done;
  }

  // Fills ev with the next event, or returns false with `error` set.
  bool next(Event& ev) {
    if (state == State::Failed) return false;
    if (pending_end) {
      pending_end = false;
      pending_pop = true;
      element_event(ev, EventType::EndElement);
      return true;
    }
    if (pending_pop) {
      pending_pop = false;
      pop_element();
    }
    if (state == State::Done) {
      ev = Event{};
      return true;
    }
    bool ok = false;
    if (state == State::Prolog) {
      ok = prolog();
      if (ok) {
        state = State::Content;
        element_event(ev, EventType::StartElement);
      }
    } else {
      ok = content(ev);
    }
    if (!ok) {
      state = State::Failed;
      return false;
    }
    return true;
  }

  std::string render_start() const {
    std::string s = "StartElement(";
    s += render_name(last_start.prefix, last_start.local, last_start.namespace_uri);
    s += ", {";
    std::vector<std::pair<std::string_view, std::string_view>> map;
    map.emplace_back("", "");
    map.emplace_back("xml", kXmlNamespace);
    map.emplace_back("xmlns", kXmlnsNamespace);
    for (const Binding& b : bindings) {
      auto it = std::find_if(map.begin(), map.end(), [&](auto& e) { return e.first == b.prefix; });
      if (it != map.end()) {
        it->second = b.uri;
      } else {
        map.emplace_back(b.prefix, b.uri);
      }
    }
    // An undeclared prefix (XML 1.1) is not in scope.
    std::erase_if(map, [](auto& e) { return !e.first.empty() && e.second.empty(); });
    std::sort(map.begin(), map.end());
    bool first = true;
    for (const auto& [prefix, uri] : map) {
      if (!first) s += ", ";
      first = false;
      append_quoted_message(s, prefix);
      s += ": ";
      append_quoted_message(s, uri);
    }
    s += '}';
    if (!attrs.empty()) {
      s += ", [";
      for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (i != 0) s += ", ";
        s += render_name(attrs[i].name.prefix, attrs[i].name.local, attrs[i].name.namespace_uri);
        s += " -> ";
        s += attrs[i].value;
      }
      s += ']';
    }
    s += ')';
    return s;
  }
};

std::string XmlError::debug() const {
  std::string s =
      "Error { pos: " + std::to_string(pos.line) + ":" + std::to_string(pos.column) + ", kind: ";
  if (const auto* message = std::get_if<std::string>(&kind)) {
    s += "Syntax(";
    append_quoted_message(s, *message);
    s += ')';
  } else {
    s += "Io(";
    s += std::get<IoError>(kind).debug();
    s += ')';
  }
  s += " }";
  return s;
}

Parser::Parser(std::string_view document) : impl_(new Impl(document)) {}

Parser::~Parser() {
  delete impl_;
}

std::expected<Event, XmlError> Parser::next() {
  Event ev;
  if (!next(ev)) return std::unexpected(error());
  return ev;
}

bool Parser::next(Event& ev) {
  try {
    return impl_->next(ev);
  } catch (const std::bad_alloc&) {
    impl_->state = State::Failed;
    impl_->error = XmlError{Position{}, IoError::from_kind(ErrorKind::OutOfMemory)};
    return false;
  }
}

const XmlError& Parser::error() const {
  return *impl_->error;
}

std::string Parser::render_start_element() const {
  return impl_->render_start();
}

}  // namespace romaudit::xml
