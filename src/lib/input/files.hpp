#pragma once
// The input scan: every regular file directly inside the input directory, digested.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/io_error.hpp"
#include "src/lib/input/sha1_digest.hpp"

namespace romaudit {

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
