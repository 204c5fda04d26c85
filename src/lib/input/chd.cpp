/*
 * Checks the first bytes of a disk image and copies out the SHA-1 its header records. The checks
 * run from the magic to the version, then the stated length, then the bytes at hand, so the error
 * names the first thing that is wrong.
 */
#include "src/lib/input/chd.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace romaudit {

namespace {

constexpr std::array<char, 8> kMagic = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};

// The caller makes sure that four bytes exist from at on. Bytes 00 00 00 7C give 124.
std::uint32_t big_endian_32(std::span<const std::byte> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | std::to_integer<std::uint32_t>(bytes[at + i]);
  return value;
}

struct Layout {
  std::uint32_t length;  // the header's length, which the file states
  std::size_t sha1;      // where the SHA-1 of the whole content sits
};

}  // namespace

std::string ChdError::debug() const {
  switch (kind) {
    case Kind::NotChd:
      return "not a CHD file";
    case Kind::Truncated:
      return "CHD header truncated";
    case Kind::UnsupportedVersion:
      return "CHD version " + std::to_string(value) + " is not supported";
    case Kind::BadHeaderLength:
      return "CHD header length " + std::to_string(value) + " does not fit its version";
  }
  return {};
}

std::expected<Sha1Digest, ChdError> chd_content_sha1(std::span<const std::byte> head) {
  // Compares only as many bytes as there are, so an empty file or one cut inside a matching magic
  // counts as truncated, not as another format.
  const std::size_t magic = std::min(head.size(), kMagic.size());
  if (magic > 0 && std::memcmp(head.data(), kMagic.data(), magic) != 0)
    return std::unexpected(ChdError{ChdError::Kind::NotChd});
  if (head.size() < 16) return std::unexpected(ChdError{ChdError::Kind::Truncated});
  const std::uint32_t length = big_endian_32(head, 8);
  const std::uint32_t version = big_endian_32(head, 12);
  Layout layout{};
  switch (version) {
    case 3:
      layout = {120, 80};
      break;
    case 4:
      layout = {108, 48};
      break;
    case 5:
      layout = {124, 84};
      break;
    default:
      return std::unexpected(ChdError{ChdError::Kind::UnsupportedVersion, version});
  }
  if (length != layout.length)
    return std::unexpected(ChdError{ChdError::Kind::BadHeaderLength, length});
  if (head.size() < layout.length) return std::unexpected(ChdError{ChdError::Kind::Truncated});
  Sha1Digest digest;
  // The digest's 20 bytes lie within the length just checked: for version 5, bytes 84 to 103 of
  // 124.
  std::memcpy(digest.bytes.data(), head.data() + layout.sha1, digest.bytes.size());
  return digest;
}

}  // namespace romaudit
