#pragma once
// The parser's state and its sections. One forward pass over the document: the open
// elements, the entity texts being read and the content model groups are explicit
// stacks, never recursion, so deep nesting cannot overflow.
//
//   cursor.cpp      errors, positions and character checks
//   names.cpp       names and qualified names
//   references.cpp  character and entity references, entity expansion
//   tags.cpp        start and end tags, attribute values, namespaces
//   dtd.cpp         the document type declaration
//   prolog.cpp      the XML declaration, comments, processing instructions, the prolog
//   content.cpp     the root element's content and the event loop
//
// Helpers that split up a hot loop and serve one file alone are defined `inline` there,
// the hint they had as one struct's in-class members: without it the DAT benchmark
// loses a few percent to calls.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xml/cursor.hpp"
#include "xml/entities.hpp"
#include "xml/scope.hpp"
#include "xml/text.hpp"
#include "xml/xml.hpp"

namespace romaudit::xml {

namespace detail {

// A text the parser reads from: the document, or the replacement text of an entity
// referenced in content.
struct Source {
  const char* p;
  const char* end;
  std::size_t elements_at_start;
};

// A stretch of text read from an explicit stack of them (entity replacement texts).
struct Segment {
  const char* p;
  const char* end;
};

// An attribute value kept in the value buffer (references or normalised white space),
// placed once the tag is read: the buffer may move while it grows.
struct BufferedValue {
  std::size_t index;  // of the attribute
  std::size_t offset;
  std::size_t length;
};

// The start tag most recently read. Its attributes are written in place over the
// previous tag's: `attrs` only grows, `count` of them are this tag's.
struct StartTag {
  std::vector<Attribute> attrs;
  std::size_t count = 0;
  std::vector<BufferedValue> buffered;
  std::string value_buf;  // attribute values with references or normalised white space
  std::vector<std::string_view> sort_buf;
  QName name;

  std::span<const Attribute> attributes() const { return {attrs.data(), count}; }
};

// An attribute's name as written: its prefix and local part are views of it.
inline std::string_view raw_name(const QName& name) {
  if (name.prefix.empty()) return name.local;
  return {name.prefix.data(), name.prefix.size() + 1 + name.local.size()};
}

// xmlns or xmlns:p: a namespace declaration, not an attribute.
inline bool is_declaration(const QName& name) {
  return name.prefix.empty() ? name.local == "xmlns" : name.prefix == "xmlns";
}

// EndPending: a self-closing tag was returned, its end comes next. PopPending: the
// element whose end was returned is still on the stack (its bindings are viewed).
enum class State : std::uint8_t { Prolog, Content, EndPending, PopPending, Done, Failed };

}  // namespace detail

struct Parser::Impl {
  detail::Cursor cur;
  detail::State state = detail::State::Prolog;
  std::vector<detail::Source> sources;
  detail::EntityTable entities;
  detail::NamespaceScope ns;
  std::vector<detail::OpenElement> elements;
  detail::StartTag tag;
  detail::TextGatherer text;
  const char* last_tag = nullptr;  // where the tag most recently returned begins

  explicit Impl(std::string_view document);
  // Standing at `at` between two children of base's root element (see Parser::can_resume).
  Impl(const Impl& base, const char* at);

  // ---- references.cpp ----
  // A character reference at p ("&#"). Appends the character to out and advances p.
  bool char_reference(const char*& p, const char* end, std::string& out);
  // A reference at p ('&'): sets `name` to the entity's name and advances past ';'.
  bool entity_name(const char*& p, const char* end, std::string_view& name);
  // Looks an entity up for expansion and charges its size against the limits.
  const detail::Entity* enter_entity(const char* ref, std::string_view name, std::size_t depth);

  // ---- tags.cpp ----
  // The value at p (just after its opening quote), up to the closing quote.
  // `index` is the attribute's, for a value that has to be buffered.
  bool attribute_value(const char*& p, const char* end, char quote, std::string_view& value,
                       std::size_t index);
  bool attribute_value_slow(const char*& p, const char* end, char quote, std::string_view& value,
                            std::size_t index);
  // A start tag at p ('<'); pushes the element and its bindings.
  bool start_tag(const char*& p, const char* end);
  bool attributes(const char* tag_at, const char*& p, const char* end, bool& self_closing,
                  bool& namespaced);
  bool unique_attributes(const char* tag_at);
  bool namespaced_start(const char* tag_at, std::string_view raw, std::string_view prefix,
                        std::string_view local, bool self_closing);
  bool declare_namespaces(const char* tag_at);
  bool unique_expanded_names(const char* tag_at);
  // An end tag at p ("</").
  bool end_tag(const char*& p, const char* end);
  // Sets every field, so that an event may be filled over the previous one.
  void element_event(Event& ev, EventType type) const {
    ev.type = type;
    if (type == EventType::StartElement) {
      ev.name = tag.name;
      ev.attributes = tag.attributes();
    } else {
      const detail::OpenElement& e = elements.back();
      ev.name.prefix = e.prefix();
      ev.name.local = e.local();
      ev.name.namespace_uri = ns.lookup(ev.name.prefix);
      ev.attributes = {};
    }
    ev.text = {};
  }
  std::string render_start() const;

  // ---- dtd.cpp ----
  bool doctype(const char*& p, const char* end);
  bool internal_subset(const char*& p, const char* end);
  bool parameter_reference(const char*& q, const char* end, std::vector<detail::Segment>& pes);
  bool markup_declaration(const char*& q, const char* end);
  bool literal(const char*& p, const char* end, const char*& vs, const char*& ve);
  bool pubid_literal(const char* vs, const char* ve, const char* end);
  bool external_id(const char*& p, const char* end, bool& found);
  bool entity_value(const char*& p, const char* end, std::string& out);
  bool entity_declaration(const char*& p, const char* end);
  bool declaration_end(const char*& p, const char* end);
  bool element_declaration(const char*& p, const char* end);
  bool mixed_content(const char*& p, const char* end);
  bool content_model(const char*& p, const char* end);
  bool attlist_declaration(const char*& p, const char* end);
  bool attribute_default(const char*& q, const char* end);
  bool enumeration(const char*& p, const char* end, bool names);
  bool notation_declaration(const char*& p, const char* end);

  // ---- prolog.cpp ----
  // Reads up to and including the root element's start tag.
  bool prolog();
  bool xml_declaration(const char*& p, const char* end);
  bool declare_encoding(const char* at, std::string_view name);
  // A comment at p ("<!--").
  bool comment(const char*& p, const char* end);
  // A processing instruction at p ("<?"), other than the XML declaration.
  bool processing_instruction(const char*& p, const char* end);

  // ---- content.cpp ----
  // Fills ev with the next event, or returns false with the error set. Inline for the
  // usual case, an event of the content with nothing pending.
  bool next(Event& ev) {
    if (state != detail::State::Content) return next_other(ev);
    if (content(ev)) return true;
    state = detail::State::Failed;
    return false;
  }
  bool next_other(Event& ev);
  // Reads the next event of the root element's content.
  bool content(Event& ev);
  bool content_slow(Event& ev);
  bool tag_event(detail::Source& s, Event& ev);
  // After an EndElement event: the element leaves the stack now, unless its bindings
  // are what the event's namespace name views.
  void end_element() {
    if (elements.back().scope()) {
      state = detail::State::PopPending;
      return;
    }
    elements.pop_back();
    if (elements.empty()) state = detail::State::Done;
  }
  bool text_run(detail::Source& s, const char*& p);
  bool end_of_source(detail::Source& s, const char* p);
  void carriage_return(detail::Source& s, const char* p);
  bool reference(detail::Source& s, const char* p);
  bool markup(detail::Source& s, const char* p);
  bool cdata(detail::Source& s, const char* p);
  void pop_element();
};

}  // namespace romaudit::xml
