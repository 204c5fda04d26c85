// The public face of the parser; its sections are listed in impl.hpp.
#include "xml/xml.hpp"

#include <new>

#include "src/core/text.hpp"
#include "xml/impl.hpp"

namespace romaudit::xml {

using namespace detail;

Parser::Impl::Impl(std::string_view document) : cur(document) {
  sources.push_back({cur.begin, cur.doc.data() + cur.doc.size(), 0});
  entities.budget = kMaxEntityChars + cur.doc.size();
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

}  // namespace romaudit::xml
