#pragma once

#include <cstdint>
#include <string>

namespace koru {

// A byte count as the browser shows it: the report's quantities ("512 B",
// "1.50 KiB", two decimals, the unit chosen before rounding), with one unit
// more, "EiB", so that no count up to 2^64-1 needs more than 11 cells
// ("1024.00 KiB" is the widest; 2^64-1 is "16.00 EiB").
std::string size_text(std::uint64_t bytes);

// The widest size_text, in cells.
inline constexpr int kSizeTextCells = 11;

}  // namespace koru
