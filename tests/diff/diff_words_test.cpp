#include "diff/diff_words.h"

#include <gtest/gtest.h>

#include <string>

namespace koru {
namespace {

// The texts that take values put each value in its place in either language,
// and a value that looks like a place for one is kept as it is.
TEST(DiffWordsTest, TextsWithValuesPutEachValueInItsPlace) {
  const struct {
    std::string english;
    std::string chinese;
    std::string (*text)(ReportLanguage);
  } cases[] = {
      {"+1.00 GiB per day", "每天 +1.00 GiB",
       [](ReportLanguage l) { return per_day_text(l, "+1.00 GiB"); }},
      {"{} per day", "每天 {}", [](ReportLanguage l) { return per_day_text(l, "{}"); }},
      {"full in about 1 day at this rate", "按此速度约 1 天后写满",
       [](ReportLanguage l) { return full_in_days_text(l, "1"); }},
      {"full in about 10 days at this rate", "按此速度约 10 天后写满",
       [](ReportLanguage l) { return full_in_days_text(l, "10"); }},
      {"none of at least 1.00 MiB", "无达到 1.00 MiB 的变化",
       [](ReportLanguage l) { return no_tree_change_text(l, "1.00 MiB"); }},
      {"the trees were cut at different sizes (old {}, new 2 B), so changes at any depth are "
       "compared at 3 B and smaller ones are not shown",
       "两个文档的目录树阈值不同（旧 {}，新 2 B），各层级变化按 3 B 比较，更小的变化不显示",
       [](ReportLanguage l) { return tree_cuts_differ_text(l, "{}", "2 B", "3 B"); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text(ReportLanguage::english), c.english);
    EXPECT_EQ(c.text(ReportLanguage::chinese), c.chinese) << c.english;
  }
}

}  // namespace
}  // namespace koru
