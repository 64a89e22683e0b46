/*
 * Trims and lower-cases the text once, then compares it with whole names and after that with
 * three-byte prefixes, so ` EN_us ` gives english.
 */
#include "report/report_language.h"

#include <string>

#include "util/utf8.h"

namespace koru {

std::optional<ReportLanguage> parse_report_language(std::string_view text) {
  const std::string lang = ascii_lowercase(trim_unicode_whitespace(text));
  if (lang == "en") {
    return ReportLanguage::english;
  }
  if (lang == "zh" || lang == "cn") {
    return ReportLanguage::chinese;
  }
  if (lang.size() >= 3) {
    const std::string_view prefix = std::string_view(lang).substr(0, 3);
    if (prefix == "en-" || prefix == "en_") {
      return ReportLanguage::english;
    }
    if (prefix == "zh-" || prefix == "zh_") {
      return ReportLanguage::chinese;
    }
  }
  // `cn` is matched only as the whole text, so `cn-x` ends here, as does empty text.
  return std::nullopt;
}

}  // namespace koru
