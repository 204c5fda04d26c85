// Large blocks of memory as anonymous mappings, advised for huge pages where the
// system has them.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "src/platform/platform.hpp"

namespace romaudit::platform {

namespace {

// The size of a transparent huge page on x86-64 and most other Linux systems.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

IoError out_of_memory() {
  return IoError::from_kind(ErrorKind::OutOfMemory);
}

}  // namespace

std::expected<LargeBuffer, IoError> LargeBuffer::map(std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t unit = size >= kHugePage ? kHugePage : page;
  if (size > SIZE_MAX - 2 * unit) return std::unexpected(out_of_memory());
  const std::size_t capacity = (std::max<std::size_t>(size, 1) + unit - 1) / unit * unit;
  // A huge page's worth more, so that the block can start on one.
  const std::size_t mapped = unit == kHugePage ? capacity + kHugePage : capacity;
  void* mapping =
      ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return std::unexpected(out_of_memory());
  LargeBuffer buffer;
  buffer.mapping_ = mapping;
  buffer.mapped_ = mapped;
  buffer.data_ = static_cast<char*>(mapping);
  buffer.capacity_ = capacity;
  if (unit == kHugePage) {
    const auto at = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (at + kHugePage - 1) / kHugePage * kHugePage;
    buffer.data_ += aligned - at;
    buffer.capacity_ = mapped - (aligned - at);
#if defined(MADV_HUGEPAGE)
    // Only advice: without it (or without huge pages to spare) the block is plain pages.
    ::madvise(buffer.data_, buffer.capacity_, MADV_HUGEPAGE);
#endif
  }
  return buffer;
}

void LargeBuffer::unmap(void* mapping, std::size_t mapped) {
  ::munmap(mapping, mapped);
}

}  // namespace romaudit::platform
