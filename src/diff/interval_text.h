#pragma once

#include <cstdint>
#include <string>

#include "report/report_language.h"

namespace koru {

// A span of `seconds` in its largest two units of days, hours, minutes and
// seconds, the smaller one left out when it is zero: "5 s", "59 min",
// "3 h 20 min", "1 day", "6 days 7 h"; in Chinese "5 秒", "3 小时 20 分钟".
// Days are the largest unit, so a year is "365 days".
std::string interval_text(std::uint64_t seconds, ReportLanguage language);

}  // namespace koru
