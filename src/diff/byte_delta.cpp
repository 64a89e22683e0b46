#include "diff/byte_delta.h"

#include <limits>

#include "report/quantity.h"

namespace koru {

std::int64_t byte_delta(std::uint64_t before, std::uint64_t after) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (after >= before) {
    const std::uint64_t growth = after - before;
    return growth > max ? std::numeric_limits<std::int64_t>::max()
                        : static_cast<std::int64_t>(growth);
  }
  const std::uint64_t shrink = before - after;
  // The most negative value is one more in magnitude than the largest.
  return shrink > max ? std::numeric_limits<std::int64_t>::min()
                      : -static_cast<std::int64_t>(shrink);
}

std::uint64_t delta_magnitude(std::int64_t delta) {
  // Negating through unsigned arithmetic keeps the most negative value defined.
  return delta < 0 ? 0 - static_cast<std::uint64_t>(delta) : static_cast<std::uint64_t>(delta);
}

std::string format_byte_delta(std::int64_t delta) {
  if (delta == 0) {
    return "0 B";
  }
  return (delta > 0 ? "+" : "-") + format_bytes(delta_magnitude(delta));
}

}  // namespace koru
