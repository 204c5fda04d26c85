#pragma once
// Rendering of the run's elapsed time for the timing line.
#include <cstdint>
#include <string>

namespace romaudit {

// The time between two monotonic clock readings, never less than zero.
struct Elapsed {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0 to 999999999
};

Elapsed elapsed_between(std::uint64_t start_ns, std::uint64_t end_ns);

// Two fractional digits, rounded half up, in the unit chosen before rounding:
// (0, 999995) gives "1000.00µs", (61, 0) gives "61.00s".
std::string format_elapsed(Elapsed time);

}  // namespace romaudit
