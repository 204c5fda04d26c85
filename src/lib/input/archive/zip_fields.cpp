/*
 * Turns raw zip header bytes into a member's name, its modification time and the message for a
 * compression method that is not supported. Name and time both start from the extra fields, which
 * find_extra walks as id-length-data records, and fall back to other sources when no usable field
 * is there. Malformed input raises no error: a broken record counts as absent, and a time that
 * cannot be decoded comes back empty. The functions keep no state between calls.
 */
#include "src/lib/input/archive/zip_fields.hpp"

#include <array>
#include <limits>

#include "src/core/crc32.hpp"
#include "src/core/utf8.hpp"
#include "src/platform/platform.hpp"

namespace romaudit::archive::zip {

// The first record with the id wins. The result points into extra and must not outlive it; a
// record of length 0 gives an empty span, not nullopt.
std::optional<std::span<const std::byte>> find_extra(std::span<const std::byte> extra,
                                                     std::uint16_t id) {
  while (extra.size() >= 4) {
    const std::uint16_t field = le16(extra.data());
    const std::size_t length = le16(extra.data() + 2);
    // The loop condition keeps size() - 4 from wrapping below zero. A length that runs past the
    // end leaves the place of later records unknown, so the search stops.
    if (length > extra.size() - 4) return std::nullopt;
    if (field == id) return extra.subspan(4, length);
    // Four header bytes plus the data: a record of length 5 puts the next one at offset 9.
    extra = extra.subspan(4 + length);
  }
  return std::nullopt;
}

namespace {

// Code page 437, the upper half (the lower half is ASCII).
constexpr std::array<char16_t, 128> kCp437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::string from_cp437(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // Byte 0x82 reads table entry 2, U+00E9, and leaves as the two bytes C3 A9.
      append_utf8(out, static_cast<char32_t>(kCp437[b - 0x80]));
    }
  }
  return out;
}

// The Info-ZIP Unicode path field: used only when it was written for this very name.
std::optional<std::string> unicode_path(std::span<const std::byte> extra, std::string_view name) {
  const auto field = find_extra(extra, 0x7075);
  // A version byte, which must be 1, and four CRC bytes come before the text, so the size is
  // tested before either is read.
  if (!field || field->size() < 5 || std::to_integer<unsigned>((*field)[0]) != 1) {
    return std::nullopt;
  }
  // The checksum covers the header's raw name bytes. A tool that renames the entry but leaves this
  // field in place makes the two differ, and the stale Unicode name is dropped.
  const std::uint32_t crc = crc32_update(0, std::as_bytes(std::span(name.data(), name.size())));
  if (le32(field->data() + 1) != crc) return std::nullopt;
  const std::string_view text = as_text(field->subspan(5));
  if (!is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::string entry_name(std::span<const std::byte> raw_name, std::span<const std::byte> extra) {
  const std::string_view bytes = as_text(raw_name);
  if (auto unicode = unicode_path(extra, bytes)) return std::move(*unicode);
  // Code page 437 gives every byte a character and cannot fail, so it has to come last. A lone
  // 0x82 is not valid UTF-8 and falls through to it.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return from_cp437(bytes);
}

std::optional<std::int64_t> modification_time(std::span<const std::byte> extra,
                                              std::uint16_t dos_time, std::uint16_t dos_date) {
  // NTFS: 100-nanosecond ticks since 1601, in tagged attributes after 4 reserved bytes.
  if (auto ntfs = find_extra(extra, 0x000a); ntfs && ntfs->size() >= 4) {
    auto tags = ntfs->subspan(4);
    // The attributes carry the same two-byte tag and two-byte length as the extra fields, so the
    // same bounds test applies. Leaving this loop without a time goes on to the extended
    // timestamp.
    while (tags.size() >= 4) {
      const std::uint16_t tag = le16(tags.data());
      const std::size_t length = le16(tags.data() + 2);
      if (length > tags.size() - 4) break;
      if (tag == 1 && length >= 8) {
        const std::uint64_t ticks = le64(tags.data() + 4);
        constexpr std::int64_t kTicksTo1970 = 116444736000000000;
        constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 100;
        // Before 1677 or beyond 2262 the nanoseconds would not fit; such times are noise.
        if (ticks <= static_cast<std::uint64_t>(kLimit)) {
          const std::int64_t since_1970 = static_cast<std::int64_t>(ticks) - kTicksTo1970;
          if (since_1970 >= -kLimit) return since_1970 * 100;
        }
        break;
      }
      tags = tags.subspan(4 + length);
    }
  }
  // Extended timestamp: flags, then the modification time in seconds when bit 0 is set.
  if (auto ut = find_extra(extra, 0x5455);
      ut && ut->size() >= 5 && (std::to_integer<unsigned>((*ut)[0]) & 1) != 0) {
    // Read as signed, so times before 1970 work: FFFFFFFF is -1 second. The product stays below
    // 2.2e18 in size and fits the 64-bit result.
    const auto seconds = static_cast<std::int32_t>(le32(ut->data() + 1));
    return static_cast<std::int64_t>(seconds) * 1'000'000'000;
  }
  platform::CivilTime t;
  // The date packs year, month and day in 7, 4 and 5 bits; the time packs hour, minute and half
  // the seconds in 5, 6 and 5. Date 0x5A21 splits into 45, 1, 1, so 2025-01-01; time 0x6C4F into
  // 13, 34, 15, so 13:34:30.
  t.year = 1980 + (dos_date >> 9);
  t.month = (dos_date >> 5) & 15;
  t.day = dos_date & 31;
  t.hour = dos_time >> 11;
  t.minute = (dos_time >> 5) & 63;
  t.second = (dos_time & 31) * 2;
  // The bit fields can hold more than a calendar or clock does: months 0 to 15, hours up to 31,
  // seconds up to 62. A zero date has month 0 and ends here.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 59) {
    return std::nullopt;
  }
  // A day the month does not have is no time (the C library would roll it into the next
  // month; Windows refuses it).
  constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = t.year % 4 == 0 && (t.year % 100 != 0 || t.year % 400 == 0);
  // The month was checked above, so the index is 0 to 11. February's entry is 29, and the second
  // test takes that day away in common years, of which 2100 is one.
  if (t.day > kDays[static_cast<std::size_t>(t.month - 1)] ||
      (t.month == 2 && !leap && t.day > 28)) {
    return std::nullopt;
  }
  const auto seconds = platform::local_time_to_unix(t);
  if (!seconds) return std::nullopt;
  // The seven year bits end at 2107, about 4.4e18 nanoseconds, which still fits a signed 64-bit
  // number.
  return *seconds * 1'000'000'000;
}

// A method without a case leaves known null, and the text ends at the number, as in "unsupported
// compression method 97".
std::string method_reason(std::uint16_t method) {
  std::string reason = "unsupported compression method " + std::to_string(method);
  const char* known = nullptr;
  switch (method) {
    case 1:
      known = "shrink";
      break;
    case 6:
      known = "implode";
      break;
    case 9:
      known = "deflate64";
      break;
    case 12:
      known = "bzip2";
      break;
    case 19:
      known = "LZ77";
      break;
    case 93:
      known = "zstd";
      break;
    case 95:
      known = "xz";
      break;
    case 98:
      known = "PPMd";
      break;
    case 99:
      known = "AES encryption";
      break;
    default:
      break;
  }
  if (known != nullptr) reason += std::string(" (") + known + ")";
  return reason;
}

}  // namespace romaudit::archive::zip
