// Local calendar times through the system's current time zone rules.
#include <windows.h>

#include "src/platform/platform.hpp"

namespace romaudit::platform {

// Goes from local time to UTC and then to a FILETIME; either call refusing the fields, as for
// month 13, gives nullopt.
std::optional<std::int64_t> local_time_to_unix(const CivilTime& time) {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(time.year);
  local.wMonth = static_cast<WORD>(time.month);
  local.wDay = static_cast<WORD>(time.day);
  local.wHour = static_cast<WORD>(time.hour);
  local.wMinute = static_cast<WORD>(time.minute);
  local.wSecond = static_cast<WORD>(time.second);
  SYSTEMTIME utc{};
  FILETIME ft{};
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &ft)) {
    return std::nullopt;
  }
  // 100-nanosecond ticks since 1601-01-01.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // The subtraction is signed, so times before 1970 come out negative. With 10,000,000 ticks to
  // the second, 116444736010000000 ticks give 1.
  constexpr std::int64_t kTicksTo1970 = 116444736000000000;
  return (static_cast<std::int64_t>(ticks) - kTicksTo1970) / 10000000;
}

}  // namespace romaudit::platform
