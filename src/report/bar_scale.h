#pragma once

#include <cstdint>
#include <string>

namespace koru {

// The length of `part` on a bar whose full length stands for `whole`, as a
// CSS percentage with two decimals ("40.62%"): clamped to 0% to 100%, and 0%
// when `whole` is 0.
std::string bar_percent(std::uint64_t part, std::uint64_t whole);

// A ratio of a bar's full length (0.9 for nine tenths) as a CSS percentage
// with two decimals, clamped to 0% to 100%.
std::string ratio_percent(double ratio);

}  // namespace koru
