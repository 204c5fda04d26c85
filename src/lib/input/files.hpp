#pragma once
// The input scan: every regular file directly inside the input directory, digested.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/core/io_error.hpp"
#include "src/lib/input/sha1_digest.hpp"

namespace romaudit {

// Where an archive member's bytes are: the archive's path is the first
// archive_path_size bytes of the entry's path, then "/" and the member's name.
struct ArchiveMember {
  std::size_t archive_path_size = 0;
  std::size_t index = 0;                 // in the archive's own order
  std::optional<std::int64_t> mtime_ns;  // as the archive stores it
};

struct FileEntry {
  FileEntry(std::string path_, Sha1Digest digest_) : path(std::move(path_)), digest(digest_) {}

  std::string path;  // input directory text joined with the listed name
  Sha1Digest digest;
  // Set for a member of an archive (read with -archives).
  std::optional<ArchiveMember> member;
  // Why the scan warns about this file (empty: it does not).
  std::string warning;
  // Its bytes could not be read whole (a damaged member): it matches nothing.
  bool unreadable = false;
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
    std::string_view directory, ScanObserver* observer = nullptr, bool archives = false);

}  // namespace romaudit
