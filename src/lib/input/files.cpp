#include "src/lib/input/files.hpp"

#include <cstddef>
#include <optional>
#include <span>

#include "src/platform/platform.hpp"

namespace romaudit {

namespace {

// One buffer serves the whole scan, so memory stays the same whatever the file sizes.
// Small enough to stay in cache between the read and the digest.
constexpr std::size_t chunk_size = 256 * 1024;

// A file that starts with these letters and is long enough to hold more than the
// header is digested without its first 16 bytes.
constexpr std::size_t header_size = 16;
constexpr std::size_t header_test_size = 17;

bool has_header(std::span<const std::byte> head) {
  return head.size() >= header_test_size && head[0] == std::byte{'N'} &&
         head[1] == std::byte{'E'} && head[2] == std::byte{'S'};
}

// Fills the buffer unless the file ends first; the number of bytes read.
std::expected<std::size_t, IoError> read_full(platform::File& file, std::span<std::byte> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto got = file.read(buffer.subspan(filled));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

// Nothing for what turned out not to be a regular file once opened.
std::expected<std::optional<Sha1Digest>, IoError> digest_file(const std::string& path,
                                                              std::span<std::byte> buffer,
                                                              platform::Sha1& sha1,
                                                              ScanObserver* observer) {
  auto file = platform::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  if (!file->is_regular()) return std::nullopt;
  if (observer) {
    auto size = file->size();
    observer->on_file_started(path, size ? *size : 0);
  }

  bool first = true;
  for (;;) {
    auto got = read_full(*file, buffer);
    if (!got) return std::unexpected(got.error());
    std::span<const std::byte> data = buffer.first(*got);
    if (observer) observer->on_bytes(data.size());
    if (first && has_header(data)) data = data.subspan(header_size);
    first = false;
    if (!data.empty()) sha1.update(data);
    if (*got < buffer.size()) break;
  }
  Sha1Digest digest;
  digest.bytes = sha1.finish();
  if (observer) observer->on_file_finished();
  return digest;
}

}  // namespace

std::expected<std::vector<FileEntry>, IoError> scan_input_directory(std::string_view directory,
                                                                    ScanObserver* observer) {
  auto listing = platform::DirectoryListing::open(directory);
  if (!listing) return std::unexpected(listing.error());

  std::vector<std::byte> buffer(chunk_size);
  platform::Sha1 sha1;

  std::vector<FileEntry> files;
  for (;;) {
    auto name = listing->next();
    if (!name) return std::unexpected(name.error());
    if (!*name) break;
    std::string path = platform::join_path(directory, **name);
    // Directories (never entered), dangling links and unreadable entries are skipped.
    if (!platform::is_regular_file(path)) continue;
    auto digest = digest_file(path, buffer, sha1, observer);
    if (!digest) return std::unexpected(digest.error());
    if (*digest) files.push_back(FileEntry{std::move(path), **digest});
  }
  return files;
}

}  // namespace romaudit
