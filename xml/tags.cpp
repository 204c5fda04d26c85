#include <algorithm>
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

}  // namespace

// ---- attribute values -----------------------------------------------------------------

bool Parser::Impl::attribute_value(const char*& p, const char* end, char quote,
                                   RawAttribute& attr) {
  // The usual case: no reference and nothing to normalise before the closing quote.
  if (const char* q = find_attr_stop(p, end, quote); q < end && *q == quote) {
    attr.value = std::string_view(p, static_cast<std::size_t>(q - p));
    attr.length = attr.value.size();
    if (attr.length > kMaxValueBytes) return cur.too_complex(p);
    p = q + 1;
    return true;
  }
  return attribute_value_slow(p, end, quote, attr);
}

// References are read from an explicit stack of replacement texts.
bool Parser::Impl::attribute_value_slow(const char*& p, const char* end, char quote,
                                        RawAttribute& attr) {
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
      if (buffered) {
        attr.buffered = true;
        attr.offset = offset;
        attr.length = buf.size() - offset;
      } else {
        attr.value = std::string_view(start, static_cast<std::size_t>(q - start));
        attr.length = attr.value.size();
      }
      if (attr.length > kMaxValueBytes) return cur.too_complex(start);
      p = q + 1;
      return true;
    }
    if (!buffered) {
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
  if (!unique_attributes(tag_at)) return false;
  if (namespaced) return namespaced_start(tag_at, raw, prefix, local, self_closing);

  // No prefixes and no declarations: names are in no namespace unless a default one is.
  const std::size_t count = tag.raw_attrs.size();
  tag.attrs.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    tag.attrs[i].name = QName{{}, tag.raw_attrs[i].local, {}};
    tag.attrs[i].value = tag.raw_attrs[i].value;
  }
  elements.emplace_back(raw, prefix, sources.size(), false);
  tag.name = QName{prefix, local, ns.lookup(prefix)};
  pending_end = self_closing;
  return true;
}

// The attributes after the element's name, up to and including '>' or "/>".
inline bool Parser::Impl::attributes(const char* tag_at, const char*& p, const char* end,
                                     bool& self_closing, bool& namespaced) {
  tag.raw_attrs.clear();
  tag.value_buf.clear();
  for (;;) {
    const char* before = p;
    p = skip_space(p, end);
    if (p >= end) return cur.fail_eof(p);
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
      if (p + 1 >= end) return cur.fail_eof(p + 1);
      return cur.unexpected_char(p, end, kInOpeningTag);
    }
    if (p == before) return cur.unexpected_char(p, end, kInOpeningTag);
    if (tag.raw_attrs.size() >= kMaxAttributes) return cur.too_complex(tag_at);
    RawAttribute& a = tag.raw_attrs.emplace_back();
    if (!cur.scan_qname(p, end, kInOpeningTag, a.raw, a.prefix, a.local)) return false;
    // Size and data apart: one wide load of the view just stored would stall.
    if (!a.prefix.empty() || (a.raw.size() == 5 && std::memcmp(a.raw.data(), "xmlns", 5) == 0))
      namespaced = true;
    p = skip_space(p, end);
    if (p >= end) return cur.fail_eof(p);
    if (*p != '=') return cur.unexpected_char(p, end, kInOpeningTag);
    p = skip_space(p + 1, end);
    if (p >= end) return cur.fail_eof(p);
    if (*p != '"' && *p != '\'') return cur.unexpected_char(p, end, kInOpeningTag);
    const char quote = *p++;
    if (!attribute_value(p, end, quote, a)) return false;
  }
  for (RawAttribute& a : tag.raw_attrs) {
    if (a.buffered) a.value = std::string_view(tag.value_buf).substr(a.offset, a.length);
  }
  return true;
}

// Every attribute name once, as written.
inline bool Parser::Impl::unique_attributes(const char* tag_at) {
  const std::vector<RawAttribute>& raw_attrs = tag.raw_attrs;
  const std::size_t count = raw_attrs.size();
  if (count > 1 && count < 16) {
    for (std::size_t i = 1; i < count; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        const std::string_view x = raw_attrs[i].raw;
        const std::string_view y = raw_attrs[j].raw;
        if (x.size() == y.size() && x[0] == y[0] && std::memcmp(x.data(), y.data(), x.size()) == 0)
          return cur.fail(tag_at, "Attribute '" + std::string(raw_attrs[i].raw) + "' is redefined");
      }
    }
  } else if (count >= 16) {
    tag.sort_buf.clear();
    for (const RawAttribute& a : raw_attrs) tag.sort_buf.push_back(a.raw);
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
  std::size_t plain = 0;
  if (!declare_namespaces(tag_at, plain)) return false;
  if (ns.bindings.size() != bindings_before) ns.bindings_changed();
  if (prefix == "xmlns") return cur.fail(tag_at, "'xmlns' cannot be an element name prefix");
  if (!prefix.empty() && !ns.bound(prefix))
    return cur.fail(tag_at, "Element " + std::string(raw) + " prefix is unbound");

  tag.attrs.clear();
  tag.attrs.reserve(plain);
  bool any_prefixed = false;
  for (const RawAttribute& a : tag.raw_attrs) {
    if (a.raw == "xmlns" || a.prefix == "xmlns") continue;
    Attribute out;
    out.name.prefix = a.prefix;
    out.name.local = a.local;
    out.value = a.value;
    if (!a.prefix.empty()) {
      if (!ns.bound(a.prefix))
        return cur.fail(tag_at, "Attribute " + std::string(a.raw) + " prefix is unbound");
      any_prefixed = true;
    }
    tag.attrs.push_back(out);
  }

  const bool scope = ns.bindings.size() != bindings_before;
  if (scope) ns.open(bindings_before);
  elements.emplace_back(raw, prefix, sources.size(), scope);
  // Views into the bindings are taken only now that they no longer grow for this tag.
  for (Attribute& a : tag.attrs) {
    if (!a.name.prefix.empty()) a.name.namespace_uri = ns.lookup(a.name.prefix);
  }
  if (any_prefixed && !unique_expanded_names(tag_at)) return false;
  tag.name.prefix = prefix;
  tag.name.local = local;
  tag.name.namespace_uri = ns.lookup(prefix);
  pending_end = self_closing;
  return true;
}

// Binds the xmlns and xmlns:p attributes of the tag; counts the others in `plain`.
bool Parser::Impl::declare_namespaces(const char* tag_at, std::size_t& plain) {
  for (const RawAttribute& a : tag.raw_attrs) {
    if (a.raw == "xmlns") {
      if (a.value == kXmlNamespace || a.value == kXmlnsNamespace)
        return cur.fail(tag_at, "Namespace '" + std::string(a.value) + "' cannot be default");
      ns.bind({}, a.value);
    } else if (a.prefix == "xmlns") {
      if (a.local == "xmlns") return cur.fail(tag_at, "Cannot redefine XMLNS prefix");
      if (a.local == "xml") {
        if (a.value != kXmlNamespace)
          return cur.fail(tag_at, "Default XMLNS prefix cannot be rebound to another value");
        continue;
      }
      if (a.value == kXmlnsNamespace) return cur.fail(tag_at, "Cannot redefine XMLNS prefix");
      if (a.value == kXmlNamespace)
        return cur.fail(tag_at, "Default XMLNS prefix cannot be rebound to another value");
      if (a.value.empty() && !cur.xml11)
        return cur.fail(tag_at, "Cannot undefine prefix '" + std::string(a.local) + "'");
      ns.bind(a.local, a.value);
    } else {
      ++plain;
    }
  }
  return true;
}

// Two prefixes bound to one namespace name must not give one attribute twice.
bool Parser::Impl::unique_expanded_names(const char* tag_at) {
  std::vector<std::string> expanded;
  for (const Attribute& a : tag.attrs) {
    if (a.name.prefix.empty()) continue;
    expanded.push_back(std::string(a.name.namespace_uri) + '\n' + std::string(a.name.local));
  }
  std::sort(expanded.begin(), expanded.end());
  const auto it = std::adjacent_find(expanded.begin(), expanded.end());
  if (it == expanded.end()) return true;
  for (const Attribute& a : tag.attrs) {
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
  if (static_cast<std::size_t>(end - p) > n && p[n] == '>' && std::memcmp(p, open.raw, n) == 0 &&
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
  const std::vector<Attribute>& attrs = tag.attrs;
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
