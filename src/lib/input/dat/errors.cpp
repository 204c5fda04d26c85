// The debug renderings of the catalogue's errors, as the error line shows them.
#include "src/lib/input/dat/mod.hpp"

#include <string>
#include <variant>

#include "src/core/text.hpp"

namespace romaudit {

namespace {

// Merges the lambdas' call operators into one overload set, from which std::visit picks by the
// alternative's type. With no catch-all, a new alternative does not compile until it has a lambda.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string DatError::debug() const {
  return std::visit(
      Overloaded{
          [](const UnexpectedToken& e) {
            return "UnexpectedToken { token: " + quote_message(e.token) +
                   ", found: " + quote_message(e.found) + " }";
          },
          [](const Custom& e) { return "Custom { field: " + quote_message(e.field) + " }"; },
          [](const Io& e) { return "Io { source: " + e.source.debug() + " }"; },
          [](const Syntax& e) { return "Syntax { source: " + e.source.debug() + " }"; },
      },
      value);
}

// The lambdas must all return the same type for std::visit, hence the explicit std::string around
// the plain literals.
std::string DigestTextError::debug() const {
  return std::visit(
      Overloaded{
          [](const InvalidHexCharacter& e) {
            // The index counts characters of the digest text: a bad second digit of byte 3 is
            // reported by decode_sha1_text as index 7.
            return "InvalidHexCharacter { c: " + char_literal(e.c) +
                   ", index: " + std::to_string(e.index) + " }";
          },
          [](const OddLength&) { return std::string("OddLength"); },
          [](const InvalidStringLength&) { return std::string("InvalidStringLength"); },
      },
      value);
}

}  // namespace romaudit
