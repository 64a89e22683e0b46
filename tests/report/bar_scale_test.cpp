#include "report/bar_scale.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace koru {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(BarScale, PercentOfTheWhole) {
  const struct {
    std::uint64_t part;
    std::uint64_t whole;
    const char* expected;
  } cases[] = {
      {0, 0, "0.00%"},
      {5, 0, "0.00%"},
      {0, 10, "0.00%"},
      {1, 2, "50.00%"},
      {1, 3, "33.33%"},
      {2, 3, "66.67%"},
      {10, 10, "100.00%"},
      // A part larger than the whole (an inconsistent document) fills the bar, no more.
      {11, 10, "100.00%"},
      // 40.625 exactly: ties go to the even digit, as in the report's shares.
      {27917287424, 68719476736, "40.62%"},
      {1, kMax, "0.00%"},
      {kMax, kMax, "100.00%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bar_percent(c.part, c.whole), c.expected) << c.part << " of " << c.whole;
  }
}

TEST(BarScale, RatioPosition) {
  EXPECT_EQ(ratio_percent(0.9), "90.00%");
  EXPECT_EQ(ratio_percent(0.85), "85.00%");
  EXPECT_EQ(ratio_percent(0), "0.00%");
  EXPECT_EQ(ratio_percent(-0.5), "0.00%");
  EXPECT_EQ(ratio_percent(1.5), "100.00%");
  EXPECT_EQ(ratio_percent(std::nan("")), "0.00%");
}

}  // namespace
}  // namespace koru
