#pragma once
// The header rule of the digest: a file that starts with these letters and is long
// enough to hold more than the header is digested without its first 16 bytes.
#include <cstddef>
#include <span>

namespace romaudit {

inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kHeaderTestSize = 17;

// head: the file's first bytes, at least kHeaderTestSize of them when the file has so many.
inline bool has_header(std::span<const std::byte> head) {
  return head.size() >= kHeaderTestSize && head[0] == std::byte{'N'} && head[1] == std::byte{'E'} &&
         head[2] == std::byte{'S'};
}

}  // namespace romaudit
