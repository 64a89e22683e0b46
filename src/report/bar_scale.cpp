/*
 * Turns ratios into clamped CSS percentages, with both functions sharing one formatter.
 */
#include "report/bar_scale.h"

#include <algorithm>
#include <cmath>

#include "report/quantity.h"

namespace koru {

std::string bar_percent(std::uint64_t part, std::uint64_t whole) {
  return ratio_percent(share_percent(part, whole) / 100.0);
}

std::string ratio_percent(double ratio) {
  // std::clamp would let NaN through.
  if (std::isnan(ratio)) {
    ratio = 0;
  }
  return format_fixed(std::clamp(ratio, 0.0, 1.0) * 100.0, 2) + "%";
}

}  // namespace koru
