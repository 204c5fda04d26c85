#include "common/hash.hpp"

namespace romaudit {

// Placeholder (unkeyed FNV-1a) until the keyed hash lands.
std::uint64_t seeded_hash(const void* data, std::size_t size) {
  auto p = static_cast<const unsigned char*>(data);
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace romaudit
