#pragma once
// An archive's bytes read from a file on disk.
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "src/lib/input/archive/archive.hpp"
#include "src/platform/platform.hpp"

namespace romaudit::archive {

class FileSource final : public Source {
 public:
  // Opens the file and takes its size once: an archive is read as it was when opened.
  static std::expected<FileSource, IoError> open(std::string_view path);
  FileSource(platform::File file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  std::uint64_t size() const override { return size_; }
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                              std::span<std::byte> buffer) override;

 private:
  platform::File file_;
  std::uint64_t size_ = 0;
};

}  // namespace romaudit::archive
