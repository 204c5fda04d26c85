// The document type declaration. Element type, attribute-list and notation declarations
// are checked for form and otherwise dropped: no attribute defaults are applied. Nothing
// external is ever read.
#include <algorithm>
#include <iterator>

#include "xml/impl.hpp"

namespace romaudit::xml {

using namespace detail;

namespace {

// An apostrophe is in the set, so it may stand in an identifier quoted with double quotes. A tab
// is not.
bool is_pubid_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view(" \r\n-'()+,./:=?;!*#@$_%").find(c) != std::string_view::npos;
}

bool quantifier(char c) {
  return c == '?' || c == '*' || c == '+';
}

bool is_quote(char c) {
  return c == '"' || c == '\'';
}

}  // namespace

// ---- the declaration and its internal subset ------------------------------------------

bool Parser::Impl::doctype(const char*& p, const char* end) {
  // The 9 bytes skipped are "<!DOCTYPE", which the caller must have matched already.
  const char* q = cur.need_space(p + 9, end);
  if (q == nullptr || (q = cur.need_name(q, end)) == nullptr) return false;
  const char* after = q;
  q = skip_space(q, end);
  // An external identifier is looked for only after white space. In "<!DOCTYPE a[" the name is
  // followed directly by the subset, and q stays at '['.
  if (q != after) {
    bool found = false;
    if (!external_id(q, end, found)) return false;
    // Set before the subset is read, because parameter_reference lets an undefined name pass once
    // something external was left unread.
    if (found) entities.unread_external = true;
    q = skip_space(q, end);
  }
  if (q >= end) return cur.fail_eof(q);
  if (*q == '[') {
    ++q;
    if (!internal_subset(q, end)) return false;
  }
  p = q;
  return declaration_end(p, end);
}

// The internal subset after '['. Parameter-entity references between declarations are
// read in place from an explicit stack; external ones are never loaded.
bool Parser::Impl::internal_subset(const char*& p, const char* end) {
  std::vector<Segment> pes;
  for (;;) {
    // q refers to the position stored in the innermost open text, so whatever a handler consumes
    // is remembered there. It is bound anew in each round because pes may have grown or shrunk.
    const char*& q = pes.empty() ? p : pes.back().p;
    const char* e = pes.empty() ? end : pes.back().end;
    q = skip_space(q, e);
    // The end of a replacement text resumes the text around it just after the reference. Handlers
    // get e as their limit, so a declaration cannot begin in one text and finish in another.
    if (q >= e) {
      if (pes.empty()) return cur.fail_eof(q);
      pes.pop_back();
      continue;
    }
    const char c = *q;
    // The subset can be closed only from its own text. A ']' coming from a replacement text falls
    // through to the unexpected token error.
    if (c == ']' && pes.empty()) {
      ++q;
      return true;
    }
    if (c == '%') {
      if (!parameter_reference(q, e, pes)) return false;
      continue;
    }
    if (c != '<') return cur.unexpected(q, e);
    if (starts_with(q, e, "<!--")) {
      if (!comment(q, e)) return false;
      continue;
    }
    if (starts_with(q, e, "<?")) {
      if (!processing_instruction(q, e)) return false;
      continue;
    }
    if (!markup_declaration(q, e)) return false;
  }
}

// A parameter-entity reference at q ('%'): its replacement text goes on the stack.
bool Parser::Impl::parameter_reference(const char*& q, const char* end, std::vector<Segment>& pes) {
  const char* ref = q;
  const char* ne = cur.need_name(q + 1, end);
  if (ne == nullptr || !cur.expect(ne, end, ';')) return false;
  const std::string_view name(q + 1, static_cast<std::size_t>(ne - q - 1));
  // Stored before the push_back below: q may refer to an element of pes, which a reallocation
  // would leave dangling.
  q = ne + 1;
  const auto it = entities.parameters.find(name);
  if (it == entities.parameters.end()) {
    // The declaration may stand in the external part that was not read, so the reference is
    // skipped rather than treated as an error.
    if (entities.unread_external) return true;
    return cur.fail(ref, "Undefined entity: " + std::string(name));
  }
  if (it->second.external) {
    entities.unread_external = true;
    return true;
  }
  // A reference found inside replacement text leaves entity_ref alone, so it keeps pointing at the
  // place in the document that started the expansion.
  if (cur.in_document(ref)) cur.entity_ref = ref;
  // The total grows with each reference, not each entity: a value of 100 bytes referred to three
  // times adds 300. It is charged before the text is pushed.
  entities.expanded_total += it->second.value.size();
  // Ten texts may be open at once and an eleventh fails. This also ends an entity whose text
  // refers to itself, since a finished text is popped only when the loop returns to it.
  if (pes.size() >= kMaxEntityDepth || entities.expanded_total > entities.budget)
    return cur.fail(ref, "Entity too big");
  // The segment points into the stored string without copying it. That string must stay in place
  // and unchanged while declarations read from it add further entities.
  const std::string& v = it->second.value;
  pes.push_back({v.data(), v.data() + v.size()});
  return true;
}

// A markup declaration at q ('<'): "<!" and a keyword.
bool Parser::Impl::markup_declaration(const char*& q, const char* end) {
  if (!starts_with(q, end, "<!")) return cur.unexpected(q, end);
  const char* ks = q + 2;
  if (!cur.starts_name(ks, end)) {
    if (ks >= end) return cur.fail_eof(ks);
    return cur.unexpected(q, end);
  }
  const char* ke = cur.scan_name(ks, end);
  if (ke == nullptr) return false;
  const std::string_view kw(ks, static_cast<std::size_t>(ke - ks));
  // The handlers receive q still at '<' and step over "<!" and the keyword by a fixed length, 8
  // bytes for "<!ENTITY" and 10 for "<!NOTATION". A changed keyword needs its offset changed too.
  if (kw == "ENTITY") return entity_declaration(q, end);
  if (kw == "ELEMENT") return element_declaration(q, end);
  if (kw == "ATTLIST") return attlist_declaration(q, end);
  if (kw == "NOTATION") return notation_declaration(q, end);
  // Keywords are compared with case, so "<!entity" ends here, as does a "<!DOCTYPE" inside the
  // subset.
  return cur.fail(q, "Unknown markup declaration: " + std::string(kw));
}

// The end of a declaration: S? '>'.
bool Parser::Impl::declaration_end(const char*& p, const char* end) {
  p = skip_space(p, end);
  if (!cur.expect(p, end, '>')) return false;
  ++p;
  return true;
}

// ---- literals and external identifiers ------------------------------------------------

// A quoted literal at p; sets [vs, ve) to its content.
bool Parser::Impl::literal(const char*& p, const char* end, const char*& vs, const char*& ve) {
  if (p >= end) return cur.fail_eof(p);
  if (!is_quote(*p)) return cur.unexpected(p, end);
  const char quote = *p;
  vs = p + 1;
  // The search is for the same quote that opened the literal, so the other kind may appear in the
  // content. p moves past the closing quote only once the content has been checked.
  const void* hit = std::memchr(vs, quote, static_cast<std::size_t>(end - vs));
  if (hit == nullptr) return cur.fail_eof(end);
  ve = static_cast<const char*>(hit);
  if (!cur.check_run(vs, ve)) return false;
  p = ve + 1;
  return true;
}

// The content [vs, ve) of a public identifier's literal.
bool Parser::Impl::pubid_literal(const char* vs, const char* ve, const char* end) {
  for (const char* c = vs; c < ve; ++c) {
    if (!is_pubid_char(*c)) return cur.unexpected_char(c, end, "Unexpected token: ");
  }
  return true;
}

// SYSTEM "..." or PUBLIC "..." "..." at p (a name); never fetched.
bool Parser::Impl::external_id(const char*& p, const char* end, bool& found) {
  // Finding no name is success with found left false and p unmoved. Callers must test found to
  // tell an absent identifier from one that was read.
  found = false;
  if (!cur.starts_name(p, end)) return true;
  const char* ne = cur.scan_name(p, end);
  if (ne == nullptr) return false;
  const std::string_view kw(p, static_cast<std::size_t>(ne - p));
  const bool system = kw == "SYSTEM";
  if (!system && kw != "PUBLIC") return cur.fail(p, "Unexpected name: " + std::string(kw));
  const char* q = cur.need_space(ne, end, AtEnd::Token);
  if (q == nullptr) return false;
  const char* vs = nullptr;
  const char* ve = nullptr;
  if (!system) {
    // The public literal is checked at once because vs and ve are reused for the system literal
    // that must follow it.
    if (!literal(q, end, vs, ve) || !pubid_literal(vs, ve, end)) return false;
    if ((q = cur.need_space(q, end, AtEnd::Token)) == nullptr) return false;
  }
  if (!literal(q, end, vs, ve)) return false;
  p = q;
  found = true;
  return true;
}

// ---- entity declarations --------------------------------------------------------------

// An entity value literal at p; character references replaced, other references kept.
bool Parser::Impl::entity_value(const char*& p, const char* end, std::string& out) {
  if (p >= end) return cur.fail_eof(p);
  if (!is_quote(*p)) return cur.unexpected(p, end);
  const char quote = *p++;
  for (;;) {
    // Ordinary bytes are gathered into one run and appended together. The loop stops at what needs
    // a decision: the closing quote, '%', '&', CR or a byte that check_char has to judge.
    const char* q = p;
    while (q < end && *q != quote && *q != '%' && *q != '&' && *q != '\r' &&
           (byte_class(*q) & kMiscStop) == 0)
      ++q;
    out.append(p, q);
    if (out.size() > kMaxValueBytes) return cur.too_complex(q);
    if (q >= end) return cur.fail_eof(q);
    const char c = *q;
    if (c == quote) {
      p = q + 1;
      return true;
    }
    if (c == '%') return cur.unexpected(q, end);
    if (c == '\r') {
      out += '\n';
      // A CR LF pair and a lone CR both become one LF, so "a\r\nb" is stored as "a\nb".
      p = (q + 1 < end && q[1] == '\n') ? q + 2 : q + 1;
      continue;
    }
    if (c == '&') {
      // Character references are replaced now, other references when the entity is used. A value
      // written "&#38;lt;" is therefore stored as "&lt;", which is read as a reference later.
      if (q + 1 < end && q[1] == '#') {
        if (!char_reference(q, end, out)) return false;
        p = q;
        continue;
      }
      const char* ref = q;
      std::string_view name;
      if (!entity_name(q, end, name)) return false;
      // The reference is copied whole, from '&' to its end, after a check of its form. The name is
      // not looked up, so it may be declared further on.
      out.append(ref, q);
      p = q;
      continue;
    }
    const std::size_t n = cur.check_char(q, end);
    if (n == 0) return false;
    out.append(q, n);
    p = q + n;
  }
}

// <!ENTITY at p.
bool Parser::Impl::entity_declaration(const char*& p, const char* end) {
  const char* q = cur.need_space(p + 8, end);
  if (q == nullptr) return false;
  bool parameter = false;
  if (*q == '%') {
    parameter = true;
    if ((q = cur.need_space(q + 1, end, AtEnd::Token)) == nullptr) return false;
  }
  const char* ne = cur.need_name(q, end);
  if (ne == nullptr) return false;
  const std::string_view name(q, static_cast<std::size_t>(ne - q));
  if (name.find(':') != std::string_view::npos)
    return cur.fail(q, "Qualified name is invalid: " + std::string(name));
  if ((q = cur.need_space(ne, end, AtEnd::Token)) == nullptr) return false;
  Entity entity;
  bool external = false;
  if (!external_id(q, end, external)) return false;
  if (external) {
    entity.external = true;
    // Remembers where the identifier ended, so that q == a below shows that no white space came
    // before NDATA.
    const char* a = q;
    q = skip_space(q, end);
    if (cur.starts_name(q, end)) {
      const char* ke = cur.scan_name(q, end);
      if (ke == nullptr) return false;
      const std::string_view kw(q, static_cast<std::size_t>(ke - q));
      // NDATA is accepted for general entities only and must be set apart: SYSTEM "x"NDATA n is
      // refused. The notation name after it is checked for form and not kept.
      if (kw != "NDATA" || parameter || q == a)
        return cur.fail(q, "Unexpected name: " + std::string(kw));
      if ((q = cur.need_space(ke, end, AtEnd::Token)) == nullptr ||
          (q = cur.need_name(q, end, AtEnd::Token)) == nullptr)
        return false;
    }
  } else if (!entity_value(q, end, entity.value)) {
    return false;
  }
  p = q;
  // The closing '>' is required before anything is stored, so a malformed declaration leaves both
  // tables as they were.
  if (!declaration_end(p, end)) return false;
  if (parameter) {
    // try_emplace keeps an existing entry, so the first declaration of a name is binding and later
    // ones are ignored. A general entity with a predefined name is parsed but not stored.
    entities.parameters.try_emplace(name, std::move(entity));
  } else if (!predefined(name)) {
    entities.general.try_emplace(name, std::move(entity));
  }
  return true;
}

// ---- element type declarations -------------------------------------------------------

// <!ELEMENT at p: Name, then EMPTY, ANY, mixed content or a content model.
bool Parser::Impl::element_declaration(const char*& p, const char* end) {
  const char* q = cur.need_space(p + 9, end);
  if (q == nullptr || (q = cur.need_name(q, end)) == nullptr) return false;
  if ((q = cur.need_space(q, end)) == nullptr) return false;
  if (cur.starts_name(q, end)) {
    const char* ne = cur.scan_name(q, end);
    if (ne == nullptr) return false;
    const std::string_view kw(q, static_cast<std::size_t>(ne - q));
    if (kw != "EMPTY" && kw != "ANY") return cur.fail(q, "Unexpected name: " + std::string(kw));
    q = ne;
  } else if (q < end && *q == '(') {
    // Looks past the '(' without moving q, because content_model has to start at the parenthesis
    // itself.
    const char* r = skip_space(q + 1, end);
    if (starts_with(r, end, "#PCDATA")) {
      if (!mixed_content(r, end)) return false;
      q = r;
    } else if (!content_model(q, end)) {
      return false;
    }
  } else {
    return cur.unexpected(q, end);
  }
  p = q;
  return declaration_end(p, end);
}

// '(' S? '#PCDATA' (S? '|' S? Name)* S? ')*', or without names ')' alone; p at '#'.
bool Parser::Impl::mixed_content(const char*& p, const char* end) {
  const char* q = p + 7;
  // Once a name was listed, the closing ")*" is compulsory: "(#PCDATA)" and "(#PCDATA)*" pass,
  // "(#PCDATA|a)" does not.
  bool names = false;
  for (;;) {
    q = skip_space(q, end);
    if (q >= end) return cur.fail_eof(q);
    if (*q == ')') {
      ++q;
      if (q < end && *q == '*') {
        ++q;
      } else if (names) {
        return cur.unexpected(q, end);
      }
      break;
    }
    if (*q != '|') return cur.unexpected(q, end);
    q = skip_space(q + 1, end);
    if ((q = cur.need_name(q, end)) == nullptr) return false;
    names = true;
  }
  p = q;
  return true;
}

// A content model of choices and sequences at p ('('), read with an explicit stack.
bool Parser::Impl::content_model(const char*& p, const char* end) {
  // Nesting costs an entry here rather than a call, so deeply nested groups do not use up the call
  // stack. For "(a,(b|c)*)" it holds ',' for the outer group and '|' for the inner one, which is
  // popped at its ')'.
  std::vector<char> separators;  // per open group: 0 until its first ',' or '|'
  const char* q = p;
  // True at the start and after a separator, when a name or '(' must follow. This refuses "()" and
  // "(a,)", and it means a group is open whenever ')' or a separator is handled.
  bool want_particle = true;
  for (;;) {
    q = skip_space(q, end);
    if (q >= end) return cur.fail_eof(q);
    if (want_particle) {
      if (*q == '(') {
        separators.push_back(0);
        ++q;
        continue;
      }
      if ((q = cur.need_name(q, end)) == nullptr) return false;
      // The quantifier must touch its name. In "(a ?)" the white space is skipped first, and '?'
      // is then refused as neither separator nor ')'.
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
    if (c != ',' && c != '|') return cur.unexpected(q, end);
    char& sep = separators.back();
    // A group keeps to its first separator: "(a,b|c)" fails at '|', while "(a,(b|c))" passes
    // because the inner group has its own entry.
    if (sep != 0 && sep != c) return cur.unexpected(q, end);
    sep = c;
    ++q;
    want_particle = true;
  }
  p = q;
  return true;
}

// ---- attribute-list and notation declarations -----------------------------------------

// <!ATTLIST at p: Name, then attribute definitions.
bool Parser::Impl::attlist_declaration(const char*& p, const char* end) {
  static constexpr std::string_view kTypes[] = {"CDATA",  "ID",       "IDREF",   "IDREFS",
                                                "ENTITY", "ENTITIES", "NMTOKEN", "NMTOKENS"};
  const char* q = cur.need_space(p + 9, end);
  if (q == nullptr || (q = cur.need_name(q, end)) == nullptr) return false;
  for (;;) {
    const char* before = q;
    q = skip_space(q, end);
    if (q >= end) return cur.fail_eof(q);
    if (*q == '>') break;
    // White space must come before each attribute name, though not before '>'. A declaration with
    // no definitions, such as "<!ATTLIST e>", is accepted.
    if (q == before) return cur.unexpected(q, end);
    if ((q = cur.need_name(q, end)) == nullptr) return false;
    if ((q = cur.need_space(q, end)) == nullptr) return false;
    if (*q == '(') {
      if (!enumeration(q, end, false)) return false;
    } else {
      const char* te = cur.need_name(q, end);
      if (te == nullptr) return false;
      const std::string_view type(q, static_cast<std::size_t>(te - q));
      if (type == "NOTATION") {
        if ((q = cur.need_space(te, end)) == nullptr) return false;
        if (*q != '(') return cur.unexpected(q, end);
        if (!enumeration(q, end, true)) return false;
      } else if (std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes)) {
        q = te;
      } else {
        return cur.fail(q, "Unexpected name: " + std::string(type));
      }
    }
    // Both branches above leave q just after the type, where white space and then a default are
    // required.
    if ((q = cur.need_space(q, end)) == nullptr || !attribute_default(q, end)) return false;
  }
  p = q + 1;
  return true;
}

// #REQUIRED, #IMPLIED, or a default value with or without #FIXED, at q.
bool Parser::Impl::attribute_default(const char*& q, const char* end) {
  if (*q == '#') {
    const char* ke = cur.need_name(q + 1, end);
    if (ke == nullptr) return false;
    const std::string_view kw(q + 1, static_cast<std::size_t>(ke - q - 1));
    if (kw == "REQUIRED" || kw == "IMPLIED") {
      q = ke;
      return true;
    }
    // FIXED goes on to the quoted value below, so it shares the checks of a plain default. The
    // other two keywords have returned by now without a value.
    if (kw != "FIXED") return cur.fail(q, "Unexpected name: " + std::string(kw));
    if ((q = cur.need_space(ke, end)) == nullptr) return false;
  }
  if (!is_quote(*q)) return cur.unexpected(q, end);
  // The default value obeys the rules of attribute values, references included.
  const char quote = *q++;
  std::string_view ignored;
  // The value is parsed for its checks and then dropped. The buffers in tag are emptied first so
  // that nothing left by an earlier value is carried into this one.
  tag.value_buf.clear();
  tag.buffered.clear();
  return attribute_value(q, end, quote, ignored, 0);
}

// '(' S? token (S? '|' S? token)* S? ')' at p: names for NOTATION, else name tokens.
bool Parser::Impl::enumeration(const char*& p, const char* end, bool names) {
  const char* q = p + 1;
  for (;;) {
    q = skip_space(q, end);
    if (names) {
      if ((q = cur.need_name(q, end)) == nullptr) return false;
    } else {
      // A name token may begin with a character that cannot start a name, so "(1|2)" passes as a
      // plain enumeration but fails when names is set.
      const char* t = q;
      while (q < end && cur.is_name_char_at(q, end)) {
        char32_t c = 0;
        q += cur.decode_char(q, end, c);
      }
      // Nothing was consumed, as in "()" or "(a|)": a token is required after the '(' and after
      // each '|'.
      if (q == t) {
        if (q >= end) return cur.fail_eof(q);
        return cur.unexpected(q, end);
      }
    }
    q = skip_space(q, end);
    if (q >= end) return cur.fail_eof(q);
    if (*q == ')') break;
    if (*q != '|') return cur.unexpected(q, end);
    ++q;
  }
  p = q + 1;
  return true;
}

// <!NOTATION at p: Name, then SYSTEM literal, or PUBLIC literal with an optional one.
bool Parser::Impl::notation_declaration(const char*& p, const char* end) {
  const char* q = cur.need_space(p + 10, end);
  if (q == nullptr || (q = cur.need_name(q, end)) == nullptr) return false;
  if ((q = cur.need_space(q, end)) == nullptr) return false;
  const char* ke = cur.need_name(q, end);
  if (ke == nullptr) return false;
  const std::string_view kw(q, static_cast<std::size_t>(ke - q));
  if (kw != "SYSTEM" && kw != "PUBLIC") return cur.fail(q, "Unexpected name: " + std::string(kw));
  if ((q = cur.need_space(ke, end)) == nullptr) return false;
  const char* vs = nullptr;
  const char* ve = nullptr;
  if (!literal(q, end, vs, ve)) return false;
  // Unlike in external_id, the system literal after a public one may be left out here. The public
  // literal is checked first because vs and ve are overwritten by the second.
  if (kw == "PUBLIC") {
    if (!pubid_literal(vs, ve, end)) return false;
    const char* after = q;
    q = skip_space(q, end);
    if (q < end && is_quote(*q)) {
      // A second literal must be separated from the first, so PUBLIC "a""b" is refused. White
      // space with no literal after it is left to declaration_end.
      if (q == after) return cur.unexpected(q, end);
      if (!literal(q, end, vs, ve)) return false;
    }
  }
  p = q;
  return declaration_end(p, end);
}

}  // namespace romaudit::xml
