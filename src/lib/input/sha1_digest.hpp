#pragma once
// The SHA-1 digest as the scan computes it and the catalogue index looks it up.
#include <array>
#include <cstddef>
#include <cstdint>

#include "src/core/hash.hpp"

namespace romaudit {

// The 20 bytes of a SHA-1 digest in the standard's output order.
struct Sha1Digest {
  std::array<std::uint8_t, 20> bytes{};
  friend bool operator==(const Sha1Digest&, const Sha1Digest&) = default;
};

struct Sha1DigestHash {
  std::size_t operator()(const Sha1Digest& d) const {
    return static_cast<std::size_t>(seeded_hash(d.bytes.data(), d.bytes.size()));
  }
};

}  // namespace romaudit
