/*
 * Serves reads from a span in memory, cut to the bytes that remain; the span is borrowed, so its
 * memory must outlive the source.
 */
#pragma once
// The fuzzer's input as an archive file: every read inside it, none failing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>

#include "src/lib/input/archive/archive.hpp"

namespace romaudit::fuzz {

class BytesSource final : public archive::Source {
 public:
  explicit BytesSource(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                              std::span<std::byte> buffer) override {
    // Tested first because the subtraction below would wrap past the end. Of 10 bytes, offset 8
    // with a 4-byte buffer gives 2.
    if (offset >= bytes_.size()) return 0;
    const std::size_t n =
        std::min<std::size_t>(buffer.size(), bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer.data(), bytes_.data() + offset, n);
    return n;
  }

 private:
  std::span<const std::byte> bytes_;
};

}  // namespace romaudit::fuzz
