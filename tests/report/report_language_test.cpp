/*
 * Checks which language names and locale strings select a report language and which give no value.
 */
#include "report/report_language.h"

#include <optional>

#include <gtest/gtest.h>

namespace koru {
namespace {

// Surrounding whitespace is ignored, and the code must stand alone or be followed by a hyphen or
// underscore, even with nothing after it. A dot directly after the code is refused, so en.UTF-8
// gives no value although en_US.UTF-8 is English.
TEST(ParseReportLanguage, AcceptsLanguageNamesAndLocales) {
  const struct {
    const char* text;
    std::optional<ReportLanguage> language;
  } cases[] = {
      {"en", ReportLanguage::english},
      {"EN", ReportLanguage::english},
      {"en_US.UTF-8", ReportLanguage::english},
      {"EN-gb", ReportLanguage::english},
      {"en-", ReportLanguage::english},
      {"zh", ReportLanguage::chinese},
      {"cn", ReportLanguage::chinese},
      {" cn\t", ReportLanguage::chinese},
      {"  zh_CN.UTF-8  ", ReportLanguage::chinese},
      {"\xE3\x80\x80zh-TW\xE3\x80\x80", ReportLanguage::chinese},  // ideographic spaces
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"z", std::nullopt},
      {"C", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"english", std::nullopt},
      {"eng", std::nullopt},
      {"en.UTF-8", std::nullopt},
      {"zhx", std::nullopt},
      {"fr_FR", std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes make blank inputs visible in the failure message.
    EXPECT_EQ(parse_report_language(c.text), c.language) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace koru
