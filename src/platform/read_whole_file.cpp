// Reading a whole file, shared by both platforms: only File and LargeBuffer differ.
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "src/platform/platform.hpp"

namespace romaudit::platform {

namespace {

IoError out_of_memory() {
  return IoError::from_kind(ErrorKind::OutOfMemory);
}

// The file read to its end into out, reserved at the size first taken: the file may
// have grown or shrunk since. Out tells whether it is full, reads into its spare room
// (fill) and takes bytes that do not fit (append: false when it cannot grow).
template <class Out>
std::expected<void, IoError> read_to_end(File& file, Out& out) {
  for (;;) {
    if (out.full()) {
      // Probe for more before growing, so that an exact size costs no reallocation.
      std::byte probe[8192];
      auto n = file.read(probe);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return {};
      if (!out.append(probe, *n)) return std::unexpected(out_of_memory());
      continue;
    }
    auto n = out.fill(file);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
  }
}

struct StringOut {
  std::string text;

  bool full() const { return text.size() == text.capacity(); }
  bool append(const std::byte* bytes, std::size_t n) {
    try {
      text.append(reinterpret_cast<const char*>(bytes), n);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
  }
  std::expected<std::size_t, IoError> fill(File& file) {
    const std::size_t have = text.size();
    std::expected<std::size_t, IoError> got = 0;
    text.resize_and_overwrite(text.capacity(), [&](char* data, std::size_t capacity) {
      got = file.read(std::span(reinterpret_cast<std::byte*>(data) + have, capacity - have));
      return got ? have + *got : have;
    });
    return got;
  }
};

struct LargeOut {
  // Pieces small enough to stay in the cache for on_read.
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  FileBytes bytes;
  const std::function<void(std::string_view)>& on_read;

  bool full() const { return bytes.size == bytes.buffer.capacity(); }
  bool append(const std::byte* more, std::size_t n) {
    const std::size_t have = bytes.size;
    if (n > bytes.buffer.capacity() - have) {
      const std::size_t want = std::max(have + n, have + have / 2);
      if (want < have) return false;
      auto grown = LargeBuffer::allocate(want);
      if (!grown) return false;
      if (have > 0) std::memcpy(grown->data(), bytes.buffer.data(), have);
      bytes.buffer = std::move(*grown);
    }
    std::memcpy(bytes.buffer.data() + have, more, n);
    bytes.size += n;
    if (on_read) on_read(bytes.view());
    return true;
  }
  std::expected<std::size_t, IoError> fill(File& file) {
    const std::size_t want = std::min(kPiece, bytes.buffer.capacity() - bytes.size);
    auto got =
        file.read(std::span(reinterpret_cast<std::byte*>(bytes.buffer.data()) + bytes.size, want));
    if (got && *got > 0) {
      bytes.size += *got;
      if (on_read) on_read(bytes.view());
    }
    return got;
  }
};

}  // namespace

std::expected<std::string, IoError> read_whole_file(std::string_view path) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto size = file->size();
  if (!size) return std::unexpected(size.error());

  StringOut out;
  try {
    if (*size > out.text.max_size()) throw std::length_error("file too large");
    out.text.reserve(static_cast<std::size_t>(*size));
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  } catch (const std::length_error&) {
    return std::unexpected(out_of_memory());
  }
  auto read = read_to_end(*file, out);
  if (!read) return std::unexpected(read.error());
  return std::move(out.text);
}

std::expected<FileBytes, IoError> read_whole_file_large(
    std::string_view path, const std::function<void(std::string_view)>& on_read) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto size = file->size();
  if (!size) return std::unexpected(size.error());
  if (*size > std::string().max_size()) return std::unexpected(out_of_memory());

  auto buffer = LargeBuffer::allocate(static_cast<std::size_t>(*size));
  if (!buffer) return std::unexpected(buffer.error());
  LargeOut out{FileBytes{std::move(*buffer), 0}, on_read};
  auto read = read_to_end(*file, out);
  if (!read) return std::unexpected(read.error());
  return std::move(out.bytes);
}

}  // namespace romaudit::platform
