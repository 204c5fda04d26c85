// Blocks of memory: small ones from the heap, large ones mapped by the platform.
#include <algorithm>
#include <cstdlib>

#include "src/platform/platform.hpp"

namespace romaudit::platform {

namespace {

// From this size on a block is mapped: a huge page on x86-64 and most Linux systems.
constexpr std::size_t kMapped = std::size_t{2} << 20;

}  // namespace

std::expected<LargeBuffer, IoError> LargeBuffer::allocate(std::size_t size) {
  if (size >= kMapped) return map(size);
  const std::size_t capacity = std::max<std::size_t>(size, 1);
  void* block = std::calloc(capacity, 1);
  if (block == nullptr) return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
  LargeBuffer buffer;
  buffer.mapping_ = block;
  buffer.data_ = static_cast<char*>(block);
  buffer.capacity_ = capacity;
  return buffer;
}

LargeBuffer::~LargeBuffer() {
  if (mapping_ == nullptr) return;
  if (mapped_ == 0) {
    std::free(mapping_);
  } else {
    unmap(mapping_, mapped_);
  }
}

}  // namespace romaudit::platform
