#pragma once
// The CRC-32 of zip, gzip and 7z (the reflected polynomial 0xEDB88320): the value
// zlib's crc32 gives, however the bytes are split into pieces. On processors with
// carry-less multiplication the bulk of each piece is folded 64 bytes a step (128 with
// 256-bit VPCLMULQDQ); short pieces, their last bytes and other processors go through
// zlib's tables.
#include <cstddef>
#include <cstdint>
#include <span>

namespace romaudit {

// The CRC-32 of the bytes that gave `crc` followed by `bytes`; 0 starts a stream.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::byte> bytes);

// The ways crc32_update has, each on its own: for tests that check all on one machine.
namespace crc32_detail {
enum class Path {
  Zlib,         // zlib's tables alone
  Folding,      // four 128-bit lanes (SSE4.1 and PCLMULQDQ)
  WideFolding,  // eight lanes in 256-bit registers (AVX2 and VPCLMULQDQ)
};
// The fastest path this processor has: the one crc32_update takes.
Path best_path();
bool supported(Path path);
// The CRC by `path` (zlib's for what it leaves); only where supported(path).
std::uint32_t crc32_by(Path path, std::uint32_t crc, std::span<const std::byte> bytes);
}  // namespace crc32_detail

}  // namespace romaudit
