#pragma once
// Keyed hashing for every hash table of the system. The key is drawn from the
// platform's random source once per process, so a crafted catalogue cannot force
// collisions.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace romaudit {

std::uint64_t seeded_hash(const void* data, std::size_t size);

// Hash functor for std::unordered_map / std::unordered_set over text keys.
struct SeededStringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const {
    return static_cast<std::size_t>(seeded_hash(s.data(), s.size()));
  }
};

}  // namespace romaudit
