#pragma once
// Keyed hashing for every hash table of the system. The key is drawn from the
// system's random source once per process, so a crafted catalogue cannot force
// collisions.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace romaudit {

// SipHash-1-3 of the bytes under this process's key (128 bits, drawn on first use;
// safe to call from any thread).
std::uint64_t seeded_hash(const void* data, std::size_t size);

// Hash functor for std::unordered_map / std::unordered_set over text keys.
struct SeededStringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const {
    return static_cast<std::size_t>(seeded_hash(s.data(), s.size()));
  }
};

namespace detail {

// The keyed functions behind seeded_hash, with an explicit key (k0 and k1 are the key's
// two halves read as little-endian 64-bit words), for reference vectors.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t size);
std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t size);

}  // namespace detail

}  // namespace romaudit
