#pragma once

#include <string>

#include "model/scan_result.h"

namespace koru {

// Writes `result` as a JSON document, pretty-printed (two-space indent) or
// compact. No line feed follows the last closing brace.
std::string serialize_scan_result(const ScanResult& result, bool pretty);

}  // namespace koru
