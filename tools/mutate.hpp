#pragma once
// Random damage to a document, for comparing two readings of it: one to three edits, each
// a byte replaced, one to eight bytes dropped, up to sixteen doubled, or a piece of markup
// pasted in. Used by tools/xml_events.cpp and by the tests.
#include <cstddef>
#include <random>
#include <span>
#include <string>

namespace romaudit {

inline std::string mutate(std::string text, std::mt19937& rng,
                          std::span<const std::string> pastes) {
  const std::size_t edits = 1 + rng() % 3;
  for (std::size_t k = 0; k < edits; ++k) {
    if (text.empty()) text.push_back('<');
    const std::size_t at = rng() % text.size();
    switch (rng() % 4) {
      case 0:
        text[at] = static_cast<char>(rng() % 256);
        break;
      case 1:
        text.erase(at, 1 + rng() % 8);
        break;
      case 2:
        text.insert(at, text.substr(at, 1 + rng() % 16));
        break;
      default:
        text.insert(at, pastes[rng() % pastes.size()]);
        break;
    }
  }
  return text;
}

}  // namespace romaudit
