#pragma once
// The entities a document type declaration declares, and the budget their expansion
// is charged against.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "src/core/hash.hpp"

namespace romaudit::xml::detail {

struct Entity {
  std::string value;      // replacement text, character references already replaced
  bool external = false;  // declared with a SYSTEM or PUBLIC identifier: never loaded
};

// The character a predefined entity stands for, or 0.
inline char predefined(std::string_view name) {
  if (name == "amp") return '&';
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  return 0;
}

struct EntityTable {
  using Map = std::unordered_map<std::string_view, Entity, SeededStringHash, std::equal_to<>>;

  Map general;
  Map parameters;
  bool unread_external = false;  // an external subset or parameter entity was not read

  std::size_t expanded_now = 0;    // characters expanded for the outermost reference
  std::size_t expanded_total = 0;  // characters expanded in the whole document
  std::size_t budget = 0;          // what expanded_total may reach
};

}  // namespace romaudit::xml::detail
