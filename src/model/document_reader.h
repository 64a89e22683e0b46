#pragma once

#include <string_view>

#include "model/scan_result.h"
#include "util/result.h"

namespace koru {

// Reads a scan result document strictly. Text that is not UTF-8 anywhere,
// keys included, is refused before anything else. Every error message ends
// with " at line L column C".
Result<ScanResult> parse_scan_result(std::string_view text);

}  // namespace koru
