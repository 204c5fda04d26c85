#pragma once
// What a long stage tells of its progress.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace romaudit {

// Told about progress while a scan or a copy runs (used for the terminal progress
// line). Called on the thread that called the scan or the copy only.
class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;
  // What the stage will read, before anything is: the files (for the scan, an archive
  // counts as one) and their sizes on disk.
  virtual void on_listed(std::uint64_t files, std::uint64_t bytes) {
    (void)files;
    (void)bytes;
  }
  virtual void on_file_started(std::string_view path, std::uint64_t size) = 0;
  virtual void on_bytes(std::uint64_t count) = 0;
  virtual void on_file_finished() = 0;
  // How many of a collection's catalogues have been read so far, of how many.
  virtual void on_catalogues(std::size_t read, std::size_t total) {
    (void)read;
    (void)total;
  }
};

}  // namespace romaudit
