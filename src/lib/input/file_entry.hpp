#pragma once
// What the scan found of one file or archive member: its path, its digest and where
// its bytes are. Matching, the reports and the copy read it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/lib/input/sha1_digest.hpp"

namespace romaudit {

// The digests besides the SHA-1, made only when a catalogue lists roms without one: of
// the same bytes the SHA-1 is of (the header rule applied), with their count.
struct ExtraDigestValues {
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
  std::optional<std::array<std::uint8_t, 16>> md5;
  friend bool operator==(const ExtraDigestValues&, const ExtraDigestValues&) = default;
};

// Where an archive member's bytes are: the archive's path is the first
// archive_path_size bytes of the entry's path, then "/" and the member's name.
struct ArchiveMember {
  std::size_t archive_path_size = 0;
  std::size_t index = 0;                 // in the archive's own order
  std::optional<std::int64_t> mtime_ns;  // as the archive stores it
};

struct FileEntry {
  // Its own name is the path's last component.
  FileEntry(std::string path_, Sha1Digest digest_);
  // Its own name is the path from name_start on; its size as the listing (or the
  // archive) gave it.
  FileEntry(std::string path_, Sha1Digest digest_, std::size_t name_start_,
            std::uint64_t size_ = 0);

  std::string path;  // input directory text joined with the path below it
  Sha1Digest digest;
  std::size_t name_start = 0;
  std::uint64_t size = 0;  // what a copy of it reads, for the progress line
  // Set for a member of an archive (read with -archives).
  std::optional<ArchiveMember> member;
  // Set when the scan was asked for the CRC-32 or MD5.
  std::optional<ExtraDigestValues> extra;
  // Under the collection header rules, the file's other digest: the whole file's when
  // `digest` is without a header, else the file's without the header a collection rule
  // finds (alternate_headerless); none when no rule applies.
  std::optional<Sha1Digest> alternate;
  bool alternate_headerless = false;
  // Instead, for a CHD file: the SHA-1 its header records for the image's content.
  bool alternate_chd = false;
  // Why the scan warns about this file (empty: it does not).
  std::string warning;
  // Its bytes could not be read whole (a damaged member): it matches nothing.
  bool unreadable = false;

  // The name compared with a rom's name.
  std::string_view name() const { return std::string_view(path).substr(name_start); }
};

}  // namespace romaudit
