#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/scan_result.h"

namespace koru {

enum class ReportLanguage { english, chinese };

// The report language named by the `lang` option text, or nullopt when unsupported.
std::optional<ReportLanguage> parse_report_language(std::string_view text);

// The complete plain-text report of `result`. Only the package section looks
// at the running system.
std::string render_report(const ScanResult& result, ReportLanguage language);

}  // namespace koru
