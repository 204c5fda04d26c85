#include "input/files.hpp"

#include "common/hash.hpp"

namespace romaudit {

std::size_t Sha1DigestHash::operator()(const Sha1Digest& d) const {
  return static_cast<std::size_t>(seeded_hash(d.bytes.data(), d.bytes.size()));
}

// Placeholder until the scan lands.
std::expected<std::vector<FileEntry>, IoError> scan_input_directory(std::string_view,
                                                                    ScanObserver*) {
  return std::vector<FileEntry>{};
}

}  // namespace romaudit
