/*
 * Turns one 64-bit draw from random_u64 into a dot-prefixed file name of fixed length, its hex
 * digits running from the highest four bits down.
 */
#include "src/platform/temporary_name.hpp"

#include <cstdint>

#include "src/platform/platform.hpp"

namespace romaudit::platform {

std::string temporary_name() {
  const std::uint64_t value = random_u64();
  std::string name = ".romaudit-";
  constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(value >> shift) & 0xF];
  name += ".tmp";
  return name;
}

}  // namespace romaudit::platform
