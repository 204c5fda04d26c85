// Local calendar times through the C library's time zone rules.
#include <ctime>
#include <mutex>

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
  // mktime re-reads the time zone each call, under a lock of the C library's that the
  // thread sanitizer cannot see: the scan's threads take turns here.
  static std::mutex zone;
  std::time_t t;
  {
    std::lock_guard lock(zone);
    t = std::mktime(&tm);
  }
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

}  // namespace romaudit::platform
