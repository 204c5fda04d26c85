// Reading a whole file, shared by both platforms: only File differs.
#include <new>
#include <stdexcept>

#include "src/platform/platform.hpp"

namespace romaudit::platform {

std::expected<std::string, IoError> read_whole_file(std::string_view path) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto size = file->size();
  if (!size) return std::unexpected(size.error());

  std::string out;
  try {
    if (*size > out.max_size()) throw std::length_error("file too large");
    out.reserve(static_cast<std::size_t>(*size));
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
  } catch (const std::length_error&) {
    return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
  }

  // The file may have grown or shrunk since its size was taken: read to the end.
  std::optional<IoError> failure;
  for (;;) {
    const std::size_t have = out.size();
    if (have == out.capacity()) {
      // Probe for more before growing, so that an exact size costs no reallocation.
      std::byte probe[8192];
      auto n = file->read(probe);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return out;
      try {
        out.append(reinterpret_cast<const char*>(probe), *n);
      } catch (const std::bad_alloc&) {
        return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
      } catch (const std::length_error&) {
        return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
      }
      continue;
    }
    bool at_end = false;
    out.resize_and_overwrite(out.capacity(), [&](char* data, std::size_t capacity) {
      auto n = file->read(std::span(reinterpret_cast<std::byte*>(data) + have, capacity - have));
      if (!n) {
        failure = n.error();
        return have;
      }
      at_end = *n == 0;
      return have + *n;
    });
    if (failure) return std::unexpected(*failure);
    if (at_end) return out;
  }
}

}  // namespace romaudit::platform
