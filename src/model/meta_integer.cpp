/*
 * Turns a JSON number into a signed 64-bit integer, trying its stored kinds in turn and clamping
 * whatever does not fit.
 */
#include "model/meta_integer.h"

#include <cmath>
#include <limits>

namespace koru {

std::int64_t meta_integer(const Meta& number) {
  // This test must come first: is_number_integer() is also true for unsigned values, and reading a
  // large one as signed would turn it negative.
  if (number.is_number_unsigned()) {
    const auto value = number.get<std::uint64_t>();
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > max ? max : value);
  }
  if (number.is_number_integer()) {
    return number.get<std::int64_t>();
  }
  const auto value = number.get<double>();
  if (std::isnan(value)) {
    return 0;
  }
  // 2^63 is exact in double; anything at or beyond it does not fit.
  if (value >= 9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (value <= -9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace koru
