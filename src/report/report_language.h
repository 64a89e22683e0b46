#pragma once

#include <optional>
#include <string_view>

namespace koru {

// The language of the text report.
enum class ReportLanguage { english, chinese };

// The report language named by the `lang` option text, or nullopt when unsupported.
std::optional<ReportLanguage> parse_report_language(std::string_view text);

}  // namespace koru
