#pragma once
// The zip reader's field decoding: little-endian numbers, extra fields, member names
// and times, and the texts for methods it does not read. Internal to the zip reader.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace romaudit::archive::zip {

inline std::uint16_t le16(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                    (std::to_integer<unsigned>(p[1]) << 8));
}

inline std::uint32_t le32(const std::byte* p) {
  return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}

inline std::uint64_t le64(const std::byte* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

inline std::string_view as_text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The extra field with this id among a header's extra fields.
std::optional<std::span<const std::byte>> find_extra(std::span<const std::byte> extra,
                                                     std::uint16_t id);

// The member's name: the Info-ZIP Unicode path field written for this very name, else
// the bytes when they are valid UTF-8, else the bytes read as code page 437.
std::string entry_name(std::span<const std::byte> raw_name, std::span<const std::byte> extra);

// Nanoseconds since 1970 from the NTFS field, else the extended timestamp, else the
// DOS time read as local time; nothing when none gives a valid time.
std::optional<std::int64_t> modification_time(std::span<const std::byte> extra,
                                              std::uint16_t dos_time, std::uint16_t dos_date);

// "unsupported compression method 12 (bzip2)"
std::string method_reason(std::uint16_t method);

}  // namespace romaudit::archive::zip
