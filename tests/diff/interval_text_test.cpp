/*
 * Runs a table of second counts through interval_text in English and Chinese and compares the
 * whole strings. The text holds at most two units out of days, hours, minutes and seconds, and a
 * second unit of zero is left out.
 */
#include "diff/interval_text.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

TEST(IntervalText, LargestTwoUnitsInBothLanguages) {
  struct Case {
    std::uint64_t seconds;
    std::string english;
    std::string chinese;
  };
  constexpr std::uint64_t kDay = 86400;
  // The second unit is the next smaller one, not the next nonzero one: 86400 + 3540 seconds is 1
  // day, 0 hours and 59 minutes, which gives just "1 day".
  const std::vector<Case> cases = {
      {0, "0 s", "0 秒"},
      {1, "1 s", "1 秒"},
      {5, "5 s", "5 秒"},
      {59, "59 s", "59 秒"},
      {60, "1 min", "1 分钟"},
      {61, "1 min 1 s", "1 分钟 1 秒"},
      {59 * 60, "59 min", "59 分钟"},
      {3599, "59 min 59 s", "59 分钟 59 秒"},
      {3600, "1 h", "1 小时"},
      // The seconds are past the two largest units.
      {3601, "1 h", "1 小时"},
      {3 * 3600 + 20 * 60 + 59, "3 h 20 min", "3 小时 20 分钟"},
      {kDay - 1, "23 h 59 min", "23 小时 59 分钟"},
      {kDay, "1 day", "1 天"},
      {kDay + 59 * 60, "1 day", "1 天"},
      {kDay + 3600, "1 day 1 h", "1 天 1 小时"},
      {2 * kDay, "2 days", "2 天"},
      {6 * kDay + 7 * 3600 + 1234, "6 days 7 h", "6 天 7 小时"},
      {730 * kDay, "730 days", "730 天"},
      {UINT64_MAX, "213503982334601 days 7 h", "213503982334601 天 7 小时"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(interval_text(test.seconds, ReportLanguage::english), test.english) << test.seconds;
    EXPECT_EQ(interval_text(test.seconds, ReportLanguage::chinese), test.chinese) << test.seconds;
  }
}

}  // namespace
}  // namespace koru
