#pragma once

#include <string>
#include <string_view>

#include "diff/scan_comparison.h"
#include "report/report_language.h"

namespace koru {

// The comparison as plain text in `language`: a summary line (the partition
// that grows fastest with its rate and projection, and the biggest growth),
// a header with both scans, the interval and any warning, then partitions,
// categories, directories and projections. Every line ends with a line feed.
// Byte counts are formatted as the report formats them; Chinese sentences
// take full-width punctuation.
std::string render_comparison_text(const ScanComparison& comparison, ReportLanguage language);

// The text of `warning` about `comparison` in `language`, without the
// "warning: " before it.
std::string comparison_warning_text(const ScanComparison& comparison, ComparisonWarning warning,
                                    ReportLanguage language);

}  // namespace koru
