#pragma once
// Hexadecimal digits as catalogues write digests, in either case.
#include <array>
#include <cstdint>
#include <string_view>

namespace romaudit {

// The value of each hexadecimal digit, 0xFF for every other byte.
inline constexpr std::array<std::uint8_t, 256> kHexValue = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(0xFF);
  for (int c = '0'; c <= '9'; ++c)
    table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) {
    table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
    table[static_cast<std::size_t>(c - 'a' + 'A')] = static_cast<std::uint8_t>(c - 'a' + 10);
  }
  return table;
}();

inline std::uint8_t hex_value(char c) {
  return kHexValue[static_cast<unsigned char>(c)];
}

// Without a branch per digit: this runs over every digest of a catalogue.
inline bool all_hex(std::string_view text) {
  unsigned bad = 0;
  for (const char c : text) bad |= hex_value(c);
  return (bad & 0xF0) == 0;
}

}  // namespace romaudit
