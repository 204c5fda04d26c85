// Large blocks of memory straight from the system, committed as needed by its pages.
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "src/platform/platform.hpp"

namespace romaudit::platform {

std::expected<LargeBuffer, IoError> LargeBuffer::map(std::size_t size) {
  // Large pages need a privilege ordinary accounts lack: plain pages, reserved at once.
  constexpr std::size_t kUnit = std::size_t{64} << 10;  // the allocation granularity
  if (size > SIZE_MAX - kUnit) return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
  const std::size_t capacity = (std::max<std::size_t>(size, 1) + kUnit - 1) / kUnit * kUnit;
  void* mapping = ::VirtualAlloc(nullptr, capacity, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (mapping == nullptr) return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
  LargeBuffer buffer;
  buffer.mapping_ = mapping;
  buffer.mapped_ = capacity;
  buffer.data_ = static_cast<char*>(mapping);
  buffer.capacity_ = capacity;
  return buffer;
}

void LargeBuffer::unmap(void* mapping, std::size_t) {
  ::VirtualFree(mapping, 0, MEM_RELEASE);
}

}  // namespace romaudit::platform
