#pragma once

#include <cstdint>

#include "model/scan_result.h"

namespace koru {

// A JSON number of `meta` as a signed 64-bit integer: unsigned values
// saturate at the maximum, floating-point values are truncated toward zero
// and saturate, NaN gives 0.
std::int64_t meta_integer(const Meta& number);

}  // namespace koru
