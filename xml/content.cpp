#include "xml/impl.hpp"

namespace romaudit::xml {

using namespace detail;

bool Parser::Impl::next_other(Event& ev) {
  switch (state) {
    case State::Failed:
      return false;
    case State::EndPending:
      state = State::Content;
      element_event(ev, EventType::EndElement);
      end_element();
      return true;
    case State::PopPending:
      state = State::Content;
      pop_element();
      break;
    case State::Prolog:
      if (!prolog()) {
        state = State::Failed;
        return false;
      }
      if (state == State::Prolog) state = State::Content;  // else the root closed itself
      element_event(ev, EventType::StartElement);
      return true;
    case State::Content:
    case State::Done:
      break;
  }
  if (state == State::Done) {
    ev = Event{};
    return true;
  }
  if (content(ev)) return true;
  state = State::Failed;
  return false;
}

inline void Parser::Impl::pop_element() {
  if (elements.back().scope()) ns.close();
  elements.pop_back();
  if (elements.empty()) state = State::Done;
}

bool Parser::Impl::content(Event& ev) {
  // Leading white space is trimmed whatever follows it: between tags that is all there is.
  Source& s = sources.back();
  const char* end = s.end;
  const char* p = skip_space(s.p, end);
  s.p = p;
  // The usual cases: a tag, or plain text (no reference, CR or non-ASCII byte) before one.
  const char* q = p < end && *p != '<' ? find_text_stop(p, end) : p;
  if (end - q < 2 || *q != '<' || q[1] == '!' || q[1] == '?' ||
      static_cast<std::size_t>(q - p) > kMaxValueBytes)
    return content_slow(ev);
  last_tag = q;
  if (q != p) {
    // p holds a character that is not white space.
    const char* e = q;
    while (is_space(e[-1])) --e;
    s.p = q;
    ev.type = EventType::Text;
    ev.name = {};
    ev.attributes = {};
    ev.text = std::string_view(p, static_cast<std::size_t>(e - p));
    return true;
  }
  return tag_event(s, ev);
}

// A tag at s.p, once the text before it is handed out.
inline bool Parser::Impl::tag_event(Source& s, Event& ev) {
  const char* p = s.p;
  if (p[1] == '/') {
    if (!end_tag(p, s.end)) return false;
    s.p = p;
    element_event(ev, EventType::EndElement);
    end_element();
    return true;
  }
  if (!start_tag(p, s.end)) return false;
  s.p = p;
  element_event(ev, EventType::StartElement);
  return true;
}

// Text that needs a closer look: references, CR, CDATA, comments, PIs, non-ASCII bytes,
// entity replacement texts ending.
bool Parser::Impl::content_slow(Event& ev) {
  text.reset();
  for (;;) {
    Source& s = sources.back();
    const char* p = s.p;
    const char* end = s.end;
    if (!text_run(s, p)) return false;
    if (p >= end) {
      if (!end_of_source(s, p)) return false;
      continue;
    }
    const char c = *p;
    if (c == '\r') {
      carriage_return(s, p);
      continue;
    }
    if (c == '&') {
      if (!reference(s, p)) return false;
      continue;
    }
    // '<'
    if (p + 1 >= end) return cur.fail_eof(p + 1);
    const char n = p[1];
    if (n == '!' || n == '?') {
      if (!markup(s, p)) return false;
      continue;
    }
    // A tag: hand out the text gathered before it first.
    s.p = p;
    last_tag = p;
    const std::string_view gathered = text.gathered();
    if (!gathered.empty()) {
      ev = Event{};
      ev.type = EventType::Text;
      ev.text = gathered;
      return true;
    }
    return tag_event(s, ev);
  }
}

// Character data from p up to the next markup, reference or CR (or the source's end).
inline bool Parser::Impl::text_run(Source& s, const char*& p) {
  const char* end = s.end;
  const char* run = p;
  for (;;) {
    p = find_text_stop(p, end);
    if (p >= end) break;
    const char c = *p;
    if (c == ']') {
      if (starts_with(p, end, "]]>")) {
        s.p = p;
        return cur.unexpected(p, end);
      }
      ++p;
      continue;
    }
    if (c == '<' || c == '&' || c == '\r') break;
    const std::size_t n = cur.check_char(p, end);
    if (n == 0) return false;
    p += n;
  }
  if (!text.add_run(run, p)) return cur.too_complex(run);
  return true;
}

// The end of the document within the root element, or of an entity's replacement text.
bool Parser::Impl::end_of_source(Source& s, const char* p) {
  s.p = p;
  if (sources.size() == 1)
    return cur.fail(p, "Unexpected end of stream: still inside the root element");
  if (elements.size() != s.elements_at_start) return cur.fail_eof(p);
  sources.pop_back();
  text.split();
  return true;
}

void Parser::Impl::carriage_return(Source& s, const char* p) {
  if (text.view_cr(p)) {
    s.p = p + 1;
    return;
  }
  if (sources.size() > 1) {
    // In replacement text a CR came from a character reference: it stays.
    text.add_char('\r');
    s.p = p + 1;
    return;
  }
  text.add_char('\n');
  s.p = (p + 1 < s.end && p[1] == '\n') ? p + 2 : p + 1;
}

// A reference at p ('&'): a character, a predefined entity, or a replacement text to read.
bool Parser::Impl::reference(Source& s, const char* p) {
  const char* end = s.end;
  if (p + 1 < end && p[1] == '#') {
    text.to_buffer();
    if (!char_reference(p, end, text.buf)) return false;
    s.p = p;
    return true;
  }
  const char* ref = p;
  std::string_view name;
  if (!entity_name(p, end, name)) return false;
  s.p = p;
  if (const char d = predefined(name)) {
    text.add_char(d);
    return true;
  }
  const Entity* e = enter_entity(ref, name, sources.size() - 1);
  if (e == nullptr) return false;
  text.to_buffer();
  if (!e->value.empty())
    sources.push_back({e->value.data(), e->value.data() + e->value.size(), elements.size()});
  return true;
}

// Markup at p other than tags: "<!" or "<?".
bool Parser::Impl::markup(Source& s, const char* p) {
  const char* end = s.end;
  if (p[1] == '?') {
    if (!processing_instruction(p, end)) return false;
    s.p = p;
    text.split();
    return true;
  }
  if (starts_with(p, end, "<!--")) {
    if (!comment(p, end)) return false;
    s.p = p;
    text.split();
    return true;
  }
  if (starts_with(p, end, "<![CDATA[")) return cdata(s, p);
  s.p = p;
  return cur.unexpected(p, end);
}

// A CDATA section at p, its line ends normalised.
bool Parser::Impl::cdata(Source& s, const char* p) {
  const char* end = s.end;
  const char* b = p + 9;
  const char* e = b;
  for (;;) {
    const void* hit = std::memchr(e, ']', static_cast<std::size_t>(end - e));
    if (hit == nullptr) return cur.fail(p, "Unclosed <![CDATA[");
    e = static_cast<const char*>(hit);
    if (starts_with(e, end, "]]>")) break;
    ++e;
  }
  if (!cur.check_run(b, e)) return false;
  text.to_buffer();
  std::string& buf = text.buf;
  for (const char* c = b; c < e;) {
    const void* cr = std::memchr(c, '\r', static_cast<std::size_t>(e - c));
    const char* stop = cr ? static_cast<const char*>(cr) : e;
    buf.append(c, stop);
    if (stop == e) break;
    buf += '\n';
    c = (stop + 1 < e && stop[1] == '\n') ? stop + 2 : stop + 1;
  }
  if (buf.size() > kMaxValueBytes) return cur.too_complex(p);
  s.p = e + 3;
  return true;
}

}  // namespace romaudit::xml
