#include "report/report_words.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace koru {
namespace {

// Each language places the arguments where its sentence wants them, and an
// argument is copied as it is: a name from the disk that holds `$1` is not
// filled in again.
TEST(FillIn, PlacesEachArgumentByItsNumberOnly) {
  const struct {
    std::string pattern;
    std::string first;
    std::string second;
    std::string filled;
  } cases[] = {
      {"$0 of $1", "a", "b", "a of b"},
      {"在 $1 的 $0", "a", "b", "在 b 的 a"},
      {"$1", "unused", "b", "b"},
      {"[$0][$0]", "x", "", "[x][x]"},
      {"under $0", "/srv/$1/$0", "secret", "under /srv/$1/$0"},
      {"$0 missing", "$", "", "$ missing"},
      {"100$ and $x and $", "a", "b", "100$ and $x and $"},
      {"no arguments", "a", "b", "no arguments"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_in(c.pattern, {c.first, c.second}), c.filled) << c.pattern;
  }
}

TEST(Filled, WritesNumbersInDecimalInEitherLanguage) {
  constexpr Localized kCount{"$0 of $1", "$1 中的 $0"};
  EXPECT_EQ(filled(kCount, ReportLanguage::english, std::uint64_t{0},
                   std::numeric_limits<std::uint64_t>::max()),
            "0 of 18446744073709551615");
  EXPECT_EQ(filled(kCount, ReportLanguage::chinese, std::int64_t{-3}, std::string("x")),
            "x 中的 -3");
}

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
  EXPECT_EQ(translated(kRecommendationLevels, "deny ", ReportLanguage::chinese), "deny ");
  EXPECT_EQ(translated(kRecommendationTitles, "deny", ReportLanguage::chinese), "deny");
  EXPECT_EQ(translated(kRecommendationTitles, "/boot usage is high", ReportLanguage::chinese),
            "/boot 使用率偏高");
}

}  // namespace
}  // namespace koru
