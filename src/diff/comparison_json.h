#pragma once

#include <string>

#include "diff/scan_comparison.h"

namespace koru {

// The comparison as one pretty-printed JSON object followed by a line feed:
// "old", "new" (each with its timestamp, scan mode and scanned files),
// "interval_seconds", "warnings" (code and English text of each warning the
// text shows), "biggest_growth", "partitions", "categories" and "dirs", in
// that order, then "tree_changes" when both documents have a tree, with
// `null` wherever a value is not known. A change known only as a bound
// carries "lower_bound": true (`biggest_growth` carries the key only then).
std::string render_comparison_json(const ScanComparison& comparison);

}  // namespace koru
