// Local calendar times through the C library's time zone rules.
#include <ctime>

#include "src/platform/platform.hpp"

namespace romaudit::platform {

std::optional<std::int64_t> local_time_to_unix(const CivilTime& time) {
  std::tm tm{};
  tm.tm_year = time.year - 1900;
  tm.tm_mon = time.month - 1;
  tm.tm_mday = time.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  tm.tm_isdst = -1;  // let the rules say whether summer time applies
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

}  // namespace romaudit::platform
