#pragma once

#include <string>

#include "diff/scan_comparison.h"
#include "report/report_language.h"

namespace koru {

// The comparison as plain text in `language`: a header with both scans and
// the interval, then partitions, categories, directories and projections,
// and a closing line naming the biggest growth. Every line ends with a line
// feed. Byte counts are formatted as the report formats them.
std::string render_comparison_text(const ScanComparison& comparison, ReportLanguage language);

}  // namespace koru
