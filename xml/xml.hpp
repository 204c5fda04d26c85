#pragma once
// A pull parser for XML 1.0 / 1.1 documents held whole in memory as UTF-8.
//
// Safe by construction: it never opens, fetches or runs anything a document names
// (no external subset, no external entities), bounds entity expansion, and keeps
// its own element stack rather than recursing, so deep nesting cannot overflow.
//
// What it delivers:
// - Text with white space (space, tab, CR, LF) trimmed at both ends; white-space-only
//   text is dropped. CDATA, character references, entity references, comments and
//   processing instructions inside a run of text join it into one Text event.
// - Line ends normalised to LF; in attribute values white space becomes a blank.
// - Internal general entities expanded, markup in them included; an entity declared
//   with a SYSTEM or PUBLIC identifier is never loaded: a reference to it is an error.
//   One reference may expand to at most 1,000,000 characters through at most 10 levels,
//   and a document's references together to at most 1,000,000 plus its own size.
// - Namespace declarations (xmlns, xmlns:p) bind prefixes and are not attributes.
// - Nothing after the root element's end tag is looked at.
// The document must outlive the parser: names and values are views into it.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "src/core/io_error.hpp"

namespace romaudit::xml {

struct Position {
  std::uint64_t line = 1;    // counted from 1, lines end at line feeds
  std::uint64_t column = 1;  // counted from 1, in characters
};

struct XmlError {
  Position pos;
  // Syntax: the message text; Io: an I/O error met while decoding characters.
  std::variant<std::string, IoError> kind;

  // "Error { pos: L:C, kind: Syntax(\"...\") }" or "... kind: Io(<io debug>) }".
  std::string debug() const;
};

struct QName {
  std::string_view prefix;         // empty when unprefixed
  std::string_view local;          // the local part
  std::string_view namespace_uri;  // empty when in no namespace
};

struct Attribute {
  QName name;
  std::string_view value;  // references replaced, never trimmed
};

// The reader sees only these; the XML declaration, processing instructions,
// comments and white-space-only text are consumed inside the parser.
enum class EventType : std::uint8_t { StartElement, EndElement, Text, EndDocument };

// Views stay valid until the next call to Parser::next().
struct Event {
  EventType type = EventType::EndDocument;
  QName name;                             // StartElement / EndElement
  std::span<const Attribute> attributes;  // StartElement
  std::string_view text;                  // Text: trimmed, CDATA and references joined
};

class Parser {
 public:
  // The whole document; a leading UTF-8 byte order mark is recognised here.
  explicit Parser(std::string_view document);
  explicit Parser(const char* document) : Parser(std::string_view(document)) {}
  // Events are views into the document, so a temporary one would leave them dangling.
  explicit Parser(std::string&&) = delete;
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  std::expected<Event, XmlError> next();
  // The same without copying the event out: fills ev (whatever it held) and returns
  // true, or returns false once the document has failed, the failure kept in error().
  bool next(Event& ev);
  // The failure, after next() has reported one.
  const XmlError& error() const;

  // "StartElement(name, {bindings}, [attributes])" for the start tag most recently
  // returned by next().
  std::string render_start_element() const;

  // ---- reading one document on several threads ----
  // Whether a parser started as below reads on from a start tag directly inside the root
  // element exactly as this one would on reaching it: the root's start tag was the last
  // event, and the document type declares no entity (their expansion is charged against
  // one budget for the whole document).
  bool can_resume() const;
  // The document as read: the bytes given, or their UTF-8 form after an ISO-8859-1
  // declaration. Offsets below are into it.
  std::string_view document() const;
  // Where reading stands in the document (past the last event, white space not yet read).
  std::size_t offset() const;
  // Where the tag most recently returned by next() begins.
  std::size_t tag_offset() const;
  // A parser reading on from offset `at` of base's document() as base would there, were
  // it standing between two children of the root element (base.can_resume() holds). Its
  // views and error positions are into base's document, which must outlive it.
  Parser(const Parser& base, std::size_t at);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace romaudit::xml
