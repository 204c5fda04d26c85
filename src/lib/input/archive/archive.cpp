// Telling archives from other files by their first bytes, and opening each by its reader.
#include "src/lib/input/archive/archive.hpp"

#include <algorithm>
#include <array>

namespace romaudit::archive {

namespace {

template <std::size_t N>
bool starts_with(std::span<const std::byte> head, const std::array<unsigned char, N>& magic) {
  return head.size() >= N &&
         std::equal(magic.begin(), magic.end(), head.begin(),
                    [](unsigned char m, std::byte b) { return static_cast<std::byte>(m) == b; });
}

}  // namespace

std::optional<Format> sniff(std::span<const std::byte> head) {
  // A zip starts with its first member's local header; an empty one is nothing but
  // its end-of-central-directory record.
  static constexpr std::array<unsigned char, 4> kZipLocal{'P', 'K', 3, 4};
  static constexpr std::array<unsigned char, 4> kZipEmpty{'P', 'K', 5, 6};
  static constexpr std::array<unsigned char, 6> kSevenZip{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
  if (starts_with(head, kZipLocal) || starts_with(head, kZipEmpty)) return Format::Zip;
  if (starts_with(head, kSevenZip)) return Format::SevenZip;
  return std::nullopt;
}

std::expected<std::unique_ptr<Archive>, OpenError> open(Format format, Source& source) {
  return format == Format::Zip ? open_zip(source) : open_7z(source);
}

}  // namespace romaudit::archive
