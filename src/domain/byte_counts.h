/*
 * Accumulates two byte totals side by side, from raw figures or from another pair.
 */
#pragma once

#include <cstdint>

#include "util/saturating.h"

namespace koru {

// Allocated (physical) and apparent (logical) bytes; additions saturate.
struct ByteCounts {
  std::uint64_t physical = 0;
  std::uint64_t logical = 0;

  void add(std::uint64_t physical_bytes, std::uint64_t logical_bytes) {
    physical = saturating_add(physical, physical_bytes);
    logical = saturating_add(logical, logical_bytes);
  }
  // Passing the object itself is fine: both figures are copied first, so {3, 5} becomes {6, 10}.
  void add(const ByteCounts& other) { add(other.physical, other.logical); }

  bool operator==(const ByteCounts&) const = default;
};

}  // namespace koru
