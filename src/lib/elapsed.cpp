/*
 * Turns two nanosecond counts into a duration and prints it with two decimals in the largest of s,
 * ms, µs and ns that it reaches.
 */
#include "src/lib/elapsed.hpp"

namespace romaudit {

Elapsed elapsed_between(std::uint64_t start_ns, std::uint64_t end_ns) {
  // Equal or reversed times give zero, which also keeps the unsigned subtraction from wrapping.
  if (end_ns <= start_ns) return {};
  const std::uint64_t ns = end_ns - start_ns;
  return {ns / 1'000'000'000u, static_cast<std::uint32_t>(ns % 1'000'000'000u)};
}

std::string format_elapsed(Elapsed time) {
  std::uint64_t integer = 0;
  std::uint64_t remainder = 0;
  std::uint64_t divisor = 0;
  const char* unit = "ns";
  const std::uint64_t n = time.nanoseconds;
  if (time.seconds > 0) {
    integer = time.seconds;
    remainder = n;
    divisor = 100'000'000;
    unit = "s";
  } else if (n >= 1'000'000) {
    integer = n / 1'000'000;
    remainder = n % 1'000'000;
    divisor = 100'000;
    unit = "ms";
  } else if (n >= 1'000) {
    integer = n / 1'000;
    remainder = n % 1'000;
    divisor = 100;
    unit = "\u00b5s";
  } else {
    integer = n;
  }

  std::uint64_t fraction = 0;  // the two digits as a number, 0 to 99
  int digits = 0;
  // Long division: divisor is the weight of the next decimal digit, so 1'500'000 ns yields 5,
  // stops with nothing left, and is padded to 1.50ms.
  while (remainder > 0 && digits < 2) {
    fraction = fraction * 10 + remainder / divisor;
    remainder %= divisor;
    divisor /= 10;
    ++digits;
  }
  for (; digits < 2; ++digits) fraction *= 10;
  // Half up on the dropped digits; the unit stays whatever rounding gives.
  if (remainder > 0 && remainder >= 5 * divisor) {
    // The carry can reach the whole part: 999'999 ns prints as 1000.00µs, not 1.00ms.
    if (++fraction == 100) {
      fraction = 0;
      ++integer;
    }
  }

  std::string out = std::to_string(integer);
  out += '.';
  out += static_cast<char>('0' + fraction / 10);
  out += static_cast<char>('0' + fraction % 10);
  out += unit;
  return out;
}

}  // namespace romaudit
