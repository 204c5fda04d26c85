#pragma once
// Reading members out of zip and 7z archives: what the scan and the copy ask of an
// archive, whatever its format. The readers are our own; every count, size and offset
// an archive declares is bounded by the file's size before it is used.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "src/core/io_error.hpp"

namespace romaudit::archive {

// Random access to the archive file's bytes. A failed read is the disk's error and
// ends the run; it is never taken for damage.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to buffer.size() bytes at offset; fewer only at the end of the file.
  virtual std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                                      std::span<std::byte> buffer) = 0;
};

enum class Format : std::uint8_t { Zip, SevenZip };

// The format the file's first bytes announce: a zip local file header or the
// end-of-central-directory record of an empty zip, or the 7z signature.
std::optional<Format> sniff(std::span<const std::byte> head);

struct Member {
  std::string name;  // UTF-8 (WTF-8 where a 7z name holds a lone surrogate)
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc32;  // as the archive declares it
  // Seconds and nanoseconds since 1970-01-01 UTC, when the archive gives a time.
  std::optional<std::int64_t> mtime_ns;
  bool is_directory = false;
  bool is_symlink = false;
  // Known before reading (an unknown method, encryption, a NUL in the name): the
  // member cannot be read, and this says why.
  std::optional<std::string> damage;
};

// Why a whole archive or one member cannot be read: a text for the warning line.
struct Damage {
  std::string reason;
};

// The archive's structure cannot be read at all, or the disk failed.
using OpenError = std::variant<Damage, IoError>;

// Streams members' bytes. For each member the walk offers, wants() is asked first;
// a wanted member gets begin(), its decompressed bytes in order through data(), then
// end() with nothing when its size and CRC-32 matched, or the damage found.
class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual bool wants(std::size_t index) = 0;
  virtual void begin(std::size_t index) = 0;
  virtual void data(std::span<const std::byte> bytes) = 0;
  virtual void end(std::size_t index, std::optional<Damage> damage) = 0;
};

class Archive {
 public:
  virtual ~Archive() = default;
  // In the archive's own order (the zip central directory's).
  virtual const std::vector<Member>& members() const = 0;
  // Offers every member in order, decoding each solid block once, front to back;
  // memory stays bounded whatever the members' sizes. Only a disk error fails the walk.
  virtual std::expected<void, IoError> walk(Source& source, Visitor& visitor) = 0;
};

std::expected<std::unique_ptr<Archive>, OpenError> open_zip(Source& source);
std::expected<std::unique_ptr<Archive>, OpenError> open_7z(Source& source);
// The reader of the format sniff found.
std::expected<std::unique_ptr<Archive>, OpenError> open(Format format, Source& source);

}  // namespace romaudit::archive
