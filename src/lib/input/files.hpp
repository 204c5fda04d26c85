#pragma once
// The input scan: every regular file directly inside the input directory, digested.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/io_error.hpp"

namespace romaudit {

// The 20 bytes of a SHA-1 digest in the standard's output order.
struct Sha1Digest {
  std::array<std::uint8_t, 20> bytes{};
  friend bool operator==(const Sha1Digest&, const Sha1Digest&) = default;
};

struct Sha1DigestHash {
  std::size_t operator()(const Sha1Digest& d) const;
};

struct FileEntry {
  std::string path;  // input directory text joined with the listed name
  Sha1Digest digest;
};

// Told about progress while the scan runs (used for the terminal progress line).
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  virtual void on_file_started(std::string_view path, std::uint64_t size) = 0;
  virtual void on_bytes(std::uint64_t count) = 0;
  virtual void on_file_finished() = 0;
};

std::expected<std::vector<FileEntry>, IoError> scan_input_directory(
    std::string_view directory, ScanObserver* observer = nullptr);

}  // namespace romaudit
