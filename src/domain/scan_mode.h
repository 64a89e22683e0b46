#pragma once

#include <string_view>

#include "util/result.h"

namespace koru {

// Which scan roots are built: `full` walks /home itself, `immutable` only the
// users' package directories below it.
enum class ScanMode { full, immutable };

// "full" or "immutable".
std::string_view scan_mode_name(ScanMode mode);

// Parses the mode text of the command line (trimmed, ASCII case-insensitive;
// "", "full", "all", "immutable", "vorund", "brel").
Result<ScanMode> parse_scan_mode(std::string_view text);

}  // namespace koru
