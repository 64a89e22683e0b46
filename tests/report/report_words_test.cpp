/*
 * Checks the report's English and Chinese wording: a counted phrase must turn singular at exactly
 * one in English and keep one form in Chinese, and a table lookup must hand back the text it was
 * given when it finds no translation.
 */
#include "report/report_words.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace koru {
namespace {

TEST(CountWords, OneIsSingularInEnglishOnly) {
  const struct {
    std::uint64_t count;
    std::string english_files;
    std::string chinese_files;
    std::string english_roots;
  } cases[] = {
      {0, "0 files", "0 个文件", "0 empty roots"},
      {1, "1 file", "1 个文件", "1 empty root"},
      {2, "2 files", "2 个文件", "2 empty roots"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files_text(c.count, ReportLanguage::english), c.english_files);
    EXPECT_EQ(files_text(c.count, ReportLanguage::chinese), c.chinese_files);
    EXPECT_EQ(empty_roots_text(c.count, ReportLanguage::english), c.english_roots);
  }
  // One day takes the singular and 40 the plural in English; a count of zero days is not pinned
  // here.
  EXPECT_EQ(changed_days_ago(1, ReportLanguage::english), "last changed 1 day ago");
  EXPECT_EQ(changed_days_ago(1, ReportLanguage::chinese), "最后修改于 1 天前");
  EXPECT_EQ(changed_days_ago(40, ReportLanguage::english), "last changed 40 days ago");
}

// Only an exact match is translated, and each table holds its own field.
TEST(Translated, ExactMatchesInChineseOnly) {
  using report_words::kRecommendationLevels;
  using report_words::kRecommendationTitles;
  EXPECT_EQ(translated(kRecommendationLevels, "deny", ReportLanguage::chinese), "禁止");
  EXPECT_EQ(translated(kRecommendationLevels, "deny", ReportLanguage::english), "deny");
  // The trailing space alone makes the lookup miss, so nothing is trimmed before comparing and the
  // input comes back with its space.
  EXPECT_EQ(translated(kRecommendationLevels, "deny ", ReportLanguage::chinese), "deny ");
  EXPECT_EQ(translated(kRecommendationTitles, "deny", ReportLanguage::chinese), "deny");
  EXPECT_EQ(translated(kRecommendationTitles, "/boot usage is high", ReportLanguage::chinese),
            "/boot 使用率偏高");
}

}  // namespace
}  // namespace koru
