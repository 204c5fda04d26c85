#include "src/lib/input/archive/file_source.hpp"

namespace romaudit::archive {

std::expected<FileSource, IoError> FileSource::open(std::string_view path) {
  auto file = platform::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto size = file->size();
  if (!size) return std::unexpected(size.error());
  return FileSource(std::move(*file), *size);
}

std::expected<std::size_t, IoError> FileSource::read_at(std::uint64_t offset,
                                                        std::span<std::byte> buffer) {
  if (offset >= size_) return 0;
  // Nothing past the size taken at opening: a file that grows meanwhile changes nothing.
  const std::uint64_t rest = size_ - offset;
  if (buffer.size() > rest) buffer = buffer.first(static_cast<std::size_t>(rest));
  return file_.read_at(offset, buffer);
}

}  // namespace romaudit::archive
