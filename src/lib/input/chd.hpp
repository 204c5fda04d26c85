#pragma once
// The CHD disk image's header: the SHA-1 it records for the image's whole content (its
// data and metadata), which is what catalogues list for a disk. Read from the header
// alone, without decompressing anything. All numbers in it are big-endian.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "src/lib/input/sha1_digest.hpp"

namespace romaudit {

// Enough of a file's first bytes for the header of every version read here.
inline constexpr std::size_t kChdHeadSize = 124;

struct ChdError {
  enum class Kind : std::uint8_t {
    NotChd,              // no "MComprHD" at the start
    Truncated,           // the file ends inside the header
    UnsupportedVersion,  // a version other than 3, 4 or 5
    BadHeaderLength,     // the header's length is not its version's
  };
  Kind kind;
  std::uint32_t value = 0;  // the version or the header length met

  // One line: "not a CHD file", "CHD header truncated", ...
  std::string debug() const;
};

// head: the file's first bytes, kChdHeadSize of them or all of a shorter file.
std::expected<Sha1Digest, ChdError> chd_content_sha1(std::span<const std::byte> head);

}  // namespace romaudit
