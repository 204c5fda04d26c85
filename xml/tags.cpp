#include <algorithm>
#include <cstdint>
#include <cstring>

#include "src/core/text.hpp"
#include "xml/impl.hpp"

namespace romaudit::xml {

using namespace detail;

namespace {

constexpr std::string_view kInOpeningTag = "Unexpected token inside opening tag: ";
constexpr std::string_view kInClosingTag = "Unexpected token inside closing tag: ";

std::string render_name(std::string_view prefix, std::string_view local, std::string_view uri) {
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

// For tags with many attributes (start tags compare a few pairwise): sorts names.
bool has_duplicates(std::vector<std::string_view>& names, std::string_view& dup) {
  std::sort(names.begin(), names.end());
  const auto it = std::adjacent_find(names.begin(), names.end());
  if (it == names.end()) return false;
  dup = *it;
  return true;
}

template <class T>
T load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether the n bytes at a and at b are the same: names are short, compared without a
// call, in overlapping words.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load<std::uint64_t>(a + i) != load<std::uint64_t>(b + i)) return false;
    }
    return load<std::uint64_t>(a + n - 8) == load<std::uint64_t>(b + n - 8);
  }
  if (n >= 4) {
    return load<std::uint32_t>(a) == load<std::uint32_t>(b) &&
           load<std::uint32_t>(a + n - 4) == load<std::uint32_t>(b + n - 4);
  }
  if (n >= 2) return load<std::uint16_t>(a) == load<std::uint16_t>(b) && a[n - 1] == b[n - 1];
  return n == 0 || *a == *b;
}

// The closing quote of the usual value from p: no reference and nothing to normalise
// before it, within the size limit. nullptr when the value needs the slow path.
inline const char* plain_value_end(const char* p, const char* end, char quote) {
  const char* q = find_attr_stop(p, end, quote);
  if (q < end && *q == quote && static_cast<std::size_t>(q - p) <= kMaxValueBytes) return q;
  return nullptr;
}

}  // namespace

// ---- attribute values -----------------------------------------------------------------

bool Parser::Impl::attribute_value(const char*& p, const char* end, char quote,
                                   std::string_view& value, std::size_t index) {
  if (const char* q = plain_value_end(p, end, quote)) {
    value = std::string_view(p, static_cast<std::size_t>(q - p));
    p = q + 1;
    return true;
  }
  return attribute_value_slow(p, end, quote, value, index);
}

// References are read from an explicit stack of replacement texts.
bool Parser::Impl::attribute_value_slow(const char*& p, const char* end, char quote,
                                        std::string_view& value, std::size_t index) {
  Segment stack[kMaxEntityDepth + 1];
  std::size_t sp = 0;
  stack[0] = {p, end};
  const char* start = p;
  std::string& buf = tag.value_buf;
  bool buffered = false;
  const std::size_t offset = buf.size();
  for (;;) {
    Segment& s = stack[sp];
    const char* q = find_attr_stop(s.p, s.end, quote);
    if (buffered) buf.append(s.p, q);
    if (q >= s.end) {
      if (sp == 0) return cur.fail_eof(q);
      --sp;
      continue;
    }
    const char c = *q;
    if (c == quote && sp == 0) {
      std::size_t length = static_cast<std::size_t>(q - start);
      if (buffered) {
        length = buf.size() - offset;
        tag.buffered.push_back({index, offset, length});
      } else {
        value = std::string_view(start, length);
      }
      if (length > kMaxValueBytes) return cur.too_complex(start);
      p = q + 1;
      return true;
    }
    if (!buffered) {
      if (static_cast<std::size_t>(q - start) > kMaxValueBytes) return cur.too_complex(start);
      // The other quote and characters past ASCII stand for themselves: until something
      // must be rewritten, the value stays a view of its source.
      if (c == '"' || c == '\'') {
        s.p = q + 1;
        continue;
      }
      if (c != '<' && c != '&' && c != '\t' && c != '\n' && c != '\r') {
        const std::size_t n = cur.check_char(q, s.end);
        if (n == 0) return false;
        s.p = q + n;
        continue;
      }
      buffered = true;
      buf.append(start, q);
    }
    if (buf.size() - offset > kMaxValueBytes) return cur.too_complex(start);
    switch (c) {
      case '"':
      case '\'':
        buf += c;
        s.p = q + 1;
        break;
      case '<':
        return cur.fail(q, "'<' is not allowed in attributes");
      case '\t':
      case '\n':
        buf += ' ';
        s.p = q + 1;
        break;
      case '\r':
        buf += ' ';
        s.p = (q + 1 < s.end && q[1] == '\n') ? q + 2 : q + 1;
        break;
      case '&': {
        if (q + 1 < s.end && q[1] == '#') {
          if (!char_reference(q, s.end, buf)) return false;
          s.p = q;
          break;
        }
        std::string_view name;
        const char* ref = q;
        if (!entity_name(q, s.end, name)) return false;
        s.p = q;
        if (const char d = predefined(name)) {
          buf += d;
          break;
        }
        const Entity* e = enter_entity(ref, name, sp + sources.size() - 1);
        if (e == nullptr) return false;
        stack[++sp] = {e->value.data(), e->value.data() + e->value.size()};
        break;
      }
      default: {
        const std::size_t n = cur.check_char(q, s.end);
        if (n == 0) return false;
        buf.append(q, n);
        s.p = q + n;
        break;
      }
    }
  }
}

// ---- start tags -----------------------------------------------------------------------

bool Parser::Impl::start_tag(const char*& p, const char* end) {
  const char* tag_at = p;
  ++p;
  std::string_view raw;
  std::string_view prefix;
  std::string_view local;
  if (!cur.scan_qname(p, end, kInOpeningTag, raw, prefix, local)) return false;
  bool self_closing = false;
  bool namespaced = !prefix.empty();
  if (!attributes(tag_at, p, end, self_closing, namespaced)) return false;
  if (namespaced) return namespaced_start(tag_at, raw, prefix, local, self_closing);

  // No prefixes and no declarations: names are in no namespace unless a default one is.
  elements.emplace_back(raw, prefix, sources.size(), false);
  tag.name = QName{prefix, local, ns.lookup(prefix)};
  if (self_closing) state = State::EndPending;
  return true;
}

namespace {

// Spreads the usual attribute names of a tag over 64 bits, so that a tag whose names
// all differ in it needs no comparison of names.
inline unsigned name_bit(std::string_view raw) {
  const auto first = static_cast<unsigned char>(raw.front());
  const auto last = static_cast<unsigned char>(raw.back());
  return (5u * first + 2u * last + static_cast<unsigned>(raw.size())) & 63u;
}

}  // namespace

// The attributes after the element's name, up to and including '>' or "/>"; then that
// each name is written once. Read through a local cursor: stores through `p` would
// have to be read back after every byte loaded, which may alias it.
[[gnu::always_inline]] inline bool Parser::Impl::attributes(const char* tag_at, const char*& p,
                                                            const char* end, bool& self_closing,
                                                            bool& namespaced) {
  tag.value_buf.clear();
  tag.buffered.clear();
  std::size_t count = 0;
  std::uint64_t names = 0;
  std::uint64_t same_bit = 0;
  const char* q = p;
  const auto fail_at = [&](bool failed) {
    p = q;
    return failed;
  };
  for (;;) {
    const char* before = q;
    q = skip_space(q, end);
    if (q >= end) return fail_at(cur.fail_eof(q));
    if (*q == '>') {
      ++q;
      break;
    }
    if (*q == '/') {
      if (q + 1 < end && q[1] == '>') {
        q += 2;
        self_closing = true;
        break;
      }
      if (q + 1 >= end) return fail_at(cur.fail_eof(q + 1));
      return fail_at(cur.unexpected_char(q, end, kInOpeningTag));
    }
    if (q == before) return fail_at(cur.unexpected_char(q, end, kInOpeningTag));
    if (count == tag.attrs.size()) {
      // Grown up to the limit at most: a tag reaching it is too complex.
      if (count >= kMaxAttributes) return fail_at(cur.too_complex(tag_at));
      tag.attrs.resize(std::min(2 * count + 8, kMaxAttributes));
    }
    Attribute& a = tag.attrs[count++];

    // The usual name: plain ASCII without a prefix, '=' right after it.
    std::string_view raw;
    const char* e = nullptr;
    constexpr std::uint8_t kNcNameStart = kNcNameChar | kNameStart;
    if ((byte_class(*q) & kNcNameStart) == kNcNameStart) {
      e = skip_ncname_chars(q + 1, end);
      if (e >= end || *e != '=' || static_cast<std::size_t>(e - q) > kMaxNameBytes) e = nullptr;
    }
    if (e != nullptr) {
      raw = std::string_view(q, static_cast<std::size_t>(e - q));
      a.name = QName{{}, raw, {}};
      q = e + 1;
    } else {
      std::string_view prefix;
      std::string_view local;
      if (!cur.scan_qname(q, end, kInOpeningTag, raw, prefix, local)) return fail_at(false);
      a.name = QName{prefix, local, {}};
      if (!prefix.empty()) namespaced = true;
      q = skip_space(q, end);
      if (q >= end) return fail_at(cur.fail_eof(q));
      if (*q != '=') return fail_at(cur.unexpected_char(q, end, kInOpeningTag));
      ++q;
    }
    if (raw.size() == 5 && std::memcmp(raw.data(), "xmlns", 5) == 0) namespaced = true;
    const std::uint64_t bit = std::uint64_t{1} << name_bit(raw);
    same_bit |= names & bit;
    names |= bit;

    if (q >= end || (*q != '"' && *q != '\'')) {  // the quote right after '=' is usual
      q = skip_space(q, end);
      if (q >= end) return fail_at(cur.fail_eof(q));
      if (*q != '"' && *q != '\'') return fail_at(cur.unexpected_char(q, end, kInOpeningTag));
    }
    const char quote = *q++;
    if (const char* v = plain_value_end(q, end, quote)) {
      a.value = std::string_view(q, static_cast<std::size_t>(v - q));
      q = v + 1;
    } else if (!attribute_value_slow(q, end, quote, a.value, count - 1)) {
      return fail_at(false);
    }
  }
  p = q;
  tag.count = count;
  for (const BufferedValue& b : tag.buffered)
    tag.attrs[b.index].value = std::string_view(tag.value_buf).substr(b.offset, b.length);
  return same_bit == 0 || unique_attributes(tag_at);
}

// Every attribute name once, as written.
bool Parser::Impl::unique_attributes(const char* tag_at) {
  const std::span<const Attribute> attrs = tag.attributes();
  const std::size_t count = attrs.size();
  if (count < 16) {
    for (std::size_t i = 1; i < count; ++i) {
      const std::string_view x = raw_name(attrs[i].name);
      for (std::size_t j = 0; j < i; ++j) {
        if (x == raw_name(attrs[j].name))
          return cur.fail(tag_at, "Attribute '" + std::string(x) + "' is redefined");
      }
    }
  } else {
    tag.sort_buf.clear();
    for (const Attribute& a : attrs) tag.sort_buf.push_back(raw_name(a.name));
    std::string_view dup;
    if (has_duplicates(tag.sort_buf, dup))
      return cur.fail(tag_at, "Attribute '" + std::string(dup) + "' is redefined");
  }
  return true;
}

// The rest of a start tag that declares namespaces or uses prefixes.
bool Parser::Impl::namespaced_start(const char* tag_at, std::string_view raw,
                                    std::string_view prefix, std::string_view local,
                                    bool self_closing) {
  // Namespace declarations first: they apply to the tag's own names.
  const std::size_t bindings_before = ns.bindings.size();
  if (!declare_namespaces(tag_at)) return false;
  if (ns.bindings.size() != bindings_before) ns.bindings_changed();
  if (prefix == "xmlns") return cur.fail(tag_at, "'xmlns' cannot be an element name prefix");
  if (!prefix.empty() && !ns.bound(prefix))
    return cur.fail(tag_at, "Element " + std::string(raw) + " prefix is unbound");

  // The declarations are not attributes: the others move up over them, in order.
  std::size_t kept = 0;
  bool any_prefixed = false;
  for (std::size_t i = 0; i < tag.count; ++i) {
    const Attribute& a = tag.attrs[i];
    if (is_declaration(a.name)) continue;
    if (!a.name.prefix.empty()) {
      if (!ns.bound(a.name.prefix))
        return cur.fail(tag_at,
                        "Attribute " + std::string(raw_name(a.name)) + " prefix is unbound");
      any_prefixed = true;
    }
    tag.attrs[kept++] = a;
  }
  tag.count = kept;

  const bool scope = ns.bindings.size() != bindings_before;
  if (scope) ns.open(bindings_before);
  elements.emplace_back(raw, prefix, sources.size(), scope);
  // Views into the bindings are taken only now that they no longer grow for this tag.
  for (std::size_t i = 0; i < tag.count; ++i) {
    QName& name = tag.attrs[i].name;
    if (!name.prefix.empty()) name.namespace_uri = ns.lookup(name.prefix);
  }
  if (any_prefixed && !unique_expanded_names(tag_at)) return false;
  tag.name.prefix = prefix;
  tag.name.local = local;
  tag.name.namespace_uri = ns.lookup(prefix);
  if (self_closing) state = State::EndPending;
  return true;
}

// Binds the xmlns and xmlns:p attributes of the tag.
bool Parser::Impl::declare_namespaces(const char* tag_at) {
  for (const Attribute& a : tag.attributes()) {
    const std::string_view value = a.value;
    if (a.name.prefix.empty() && a.name.local == "xmlns") {
      if (value == kXmlNamespace || value == kXmlnsNamespace)
        return cur.fail(tag_at, "Namespace '" + std::string(value) + "' cannot be default");
      ns.bind({}, value);
    } else if (a.name.prefix == "xmlns") {
      const std::string_view local = a.name.local;
      if (local == "xmlns") return cur.fail(tag_at, "Cannot redefine XMLNS prefix");
      if (local == "xml") {
        if (value != kXmlNamespace)
          return cur.fail(tag_at, "Default XMLNS prefix cannot be rebound to another value");
        continue;
      }
      if (value == kXmlnsNamespace) return cur.fail(tag_at, "Cannot redefine XMLNS prefix");
      if (value == kXmlNamespace)
        return cur.fail(tag_at, "Default XMLNS prefix cannot be rebound to another value");
      if (value.empty() && !cur.xml11)
        return cur.fail(tag_at, "Cannot undefine prefix '" + std::string(local) + "'");
      ns.bind(local, value);
    }
  }
  return true;
}

// Two prefixes bound to one namespace name must not give one attribute twice.
bool Parser::Impl::unique_expanded_names(const char* tag_at) {
  std::vector<std::string> expanded;
  const std::span<const Attribute> attrs = tag.attributes();
  for (const Attribute& a : attrs) {
    if (a.name.prefix.empty()) continue;
    expanded.push_back(std::string(a.name.namespace_uri) + '\n' + std::string(a.name.local));
  }
  std::sort(expanded.begin(), expanded.end());
  const auto it = std::adjacent_find(expanded.begin(), expanded.end());
  if (it == expanded.end()) return true;
  for (const Attribute& a : attrs) {
    if (!a.name.prefix.empty() &&
        std::string(a.name.namespace_uri) + '\n' + std::string(a.name.local) == *it)
      return cur.fail(tag_at, "Attribute '" + std::string(a.name.prefix) + ":" +
                                  std::string(a.name.local) + "' is redefined");
  }
  return true;
}

// ---- end tags and events --------------------------------------------------------------

bool Parser::Impl::end_tag(const char*& p, const char* end) {
  const char* tag_at = p;
  p += 2;
  const OpenElement& open = elements.back();
  // The usual case: the name of the open element, then '>'.
  const std::size_t n = open.length;
  if (static_cast<std::size_t>(end - p) > n && p[n] == '>' && same_bytes(p, open.raw, n) &&
      open.source_depth() == sources.size()) {
    p += n + 1;
    return true;
  }
  std::string_view raw;
  std::string_view prefix;
  std::string_view local;
  if (!cur.scan_qname(p, end, kInClosingTag, raw, prefix, local)) return false;
  p = skip_space(p, end);
  if (p >= end) return cur.fail_eof(p);
  if (*p != '>') return cur.unexpected_char(p, end, kInClosingTag);
  ++p;
  if (open.source_depth() != sources.size()) return cur.unexpected(tag_at, end);
  if (open.prefix() != prefix || open.local() != local) {
    std::string closing = render_name(prefix, local, ns.bound(prefix) ? ns.lookup(prefix) : "");
    std::string opening = render_name(open.prefix(), open.local(), ns.lookup(open.prefix()));
    return cur.fail(tag_at, "Unexpected closing tag: " + closing + " != " + opening);
  }
  return true;
}

std::string Parser::Impl::render_start() const {
  std::string s = "StartElement(";
  s += render_name(tag.name.prefix, tag.name.local, tag.name.namespace_uri);
  s += ", {";
  std::vector<std::pair<std::string_view, std::string_view>> map;
  map.emplace_back("", "");
  map.emplace_back("xml", kXmlNamespace);
  map.emplace_back("xmlns", kXmlnsNamespace);
  for (const Binding& b : ns.bindings) {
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
  const std::span<const Attribute> attrs = tag.attributes();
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

}  // namespace romaudit::xml
