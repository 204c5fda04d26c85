#include "xml/xml.hpp"

namespace romaudit::xml {

// Placeholder until the parser lands: rejects every document.
struct Parser::Impl {
  std::string_view doc;
};

std::string XmlError::debug() const {
  return "Error { pos: 1:1, kind: Syntax(\"unimplemented\") }";
}

Parser::Parser(std::string_view document) : impl_(new Impl{document}) {}
Parser::~Parser() {
  delete impl_;
}

std::expected<Event, XmlError> Parser::next() {
  return std::unexpected(XmlError{{}, std::string("unimplemented")});
}

std::string Parser::render_start_element() const {
  return "StartElement()";
}

}  // namespace romaudit::xml
