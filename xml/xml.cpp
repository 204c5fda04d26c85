// The public face of the parser; its sections are listed in impl.hpp.
#include "xml/xml.hpp"

#include <new>

#include "src/core/text.hpp"
#include "xml/impl.hpp"

namespace romaudit::xml {

using namespace detail;

Parser::Impl::Impl(std::string_view document) : cur(document) {
  sources.push_back({cur.begin, cur.doc.data() + cur.doc.size(), 0});
  // The budget grows with the input: a 500-byte document gets kMaxEntityChars + 500.
  entities.budget = kMaxEntityChars + cur.doc.size();
}

// Starts in Content with the document as sole source and base's root as sole open element, the
// same shape can_resume() tests for.
Parser::Impl::Impl(const Impl& base, const char* at) : cur(base.cur.doc) {
  // The document stays base's: a re-encoded copy is viewed, not copied.
  cur.begin = base.cur.begin;
  cur.bom = base.cur.bom;
  cur.ascii_only = base.cur.ascii_only;
  cur.xml11 = base.cur.xml11;
  state = State::Content;
  sources.push_back({at, base.sources.front().end, 0});
  entities.unread_external = base.entities.unread_external;
  // Base's budget as it now stands, not a fresh one.
  entities.budget = base.entities.budget;
  ns = base.ns;
  ns.bindings_changed();  // the default namespace's view, into this copy
  elements.push_back(base.elements.front());
}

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
  // Impl is incomplete in the header, so the delete has to sit where impl.hpp is visible.
  delete impl_;
}

std::expected<Event, XmlError> Parser::next() {
  Event ev;
  // The error is copied out, so the caller's result does not depend on the parser's lifetime.
  if (!next(ev)) return std::unexpected(error());
  return ev;
}

bool Parser::next(Event& ev) {
  try {
    return impl_->next(ev);
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes an ordinary parse failure; its position is the default 1:1,
    // not where reading stopped.
    impl_->state = State::Failed;
    impl_->cur.error = XmlError{Position{}, IoError::from_kind(ErrorKind::OutOfMemory)};
    return false;
  }
}

const XmlError& Parser::error() const {
  return *impl_->cur.error;
}

std::string Parser::render_start_element() const {
  return impl_->render_start();
}

bool Parser::can_resume() const {
  const Impl& m = *impl_;
  // A second source would mean reading stands outside the document's own text, where no plain
  // offset could resume it.
  return m.state == State::Content && m.elements.size() == 1 && m.sources.size() == 1 &&
         m.entities.general.empty() && m.entities.parameters.empty();
}

std::string_view Parser::document() const {
  return impl_->cur.doc;
}

std::size_t Parser::offset() const {
  const Impl& m = *impl_;
  // The front source is the document itself, whatever is stacked above it; counting from
  // doc.data() keeps offsets comparable between a base and parsers started from it.
  return static_cast<std::size_t>(m.sources.front().p - m.cur.doc.data());
}

std::size_t Parser::tag_offset() const {
  const Impl& m = *impl_;
  // 0 also stands for no tag recorded yet.
  return m.last_tag == nullptr ? 0 : static_cast<std::size_t>(m.last_tag - m.cur.doc.data());
}

// `at` is not range-checked: it must lie within base.document().
Parser::Parser(const Parser& base, std::size_t at)
    : impl_(new Impl(*base.impl_, base.impl_->cur.doc.data() + at)) {}

}  // namespace romaudit::xml
