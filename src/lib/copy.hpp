#pragma once
// Copying one verified file into place, checked against the digest it was verified by.
#include <expected>
#include <string_view>

#include "src/core/io_error.hpp"
#include "src/lib/input/sha1_digest.hpp"

namespace romaudit {

// Copies the source file whole to the destination, replacing what is there, and
// installs the copy only when its bytes digest (by the scan's header rule) to
// `verified`; otherwise nothing changes and the error is of kind InvalidData, saying
// that the file changed since it was verified. When the destination's entry itself
// (a link not followed) is the source file, nothing is copied: the entry only takes
// the destination's spelling where that differs by case. The source must be a
// regular file (InvalidInput otherwise); its modification time is carried over.
std::expected<void, IoError> copy_file_verified(std::string_view source,
                                                std::string_view destination,
                                                const Sha1Digest& verified);

}  // namespace romaudit
