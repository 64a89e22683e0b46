/*
 * Checks the signed difference of two unsigned byte counts and its text form, mostly at the edges
 * of the 64-bit ranges, where a plain subtraction would wrap or overflow.
 */
#include "diff/byte_delta.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
// One more than kI64Max: the smallest size whose growth from zero does not fit the signed result.
constexpr std::uint64_t kTwoTo63 = std::uint64_t{1} << 63;

TEST(ByteDelta, IsNewMinusOldAndSaturates) {
  struct Case {
    std::uint64_t before;
    std::uint64_t after;
    std::int64_t delta;
  };
  // A drop of 2^63 - 1 or of 2^63 still fits exactly; a larger drop stays at kI64Min.
  const std::vector<Case> cases = {
      {0, 0, 0},
      {5, 7, 2},
      {7, 5, -2},
      {0, kTwoTo63 - 1, kI64Max},
      {0, kTwoTo63, kI64Max},
      {0, kU64Max, kI64Max},
      {kTwoTo63 - 1, 0, -kI64Max},
      {kTwoTo63, 0, kI64Min},
      {kU64Max, 0, kI64Min},
      {kU64Max, kU64Max, 0},
      {kU64Max, 1, kI64Min},
      {1, kU64Max, kI64Max},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(byte_delta(test.before, test.after), test.delta) << test.before << " " << test.after;
  }
}

TEST(FormatByteDelta, SignsTheReportQuantity) {
  struct Case {
    std::int64_t delta;
    std::string text;
  };
  // Below 1024 the count is in plain bytes. 1152 / 1024 is 1.125 and shows as 1.12.
  const std::vector<Case> cases = {
      {0, "0 B"},
      {1, "+1 B"},
      {-1, "-1 B"},
      {1023, "+1023 B"},
      {-1024, "-1.00 KiB"},
      {1610612736, "+1.50 GiB"},
      {-536870912, "-512.00 MiB"},
      {1152, "+1.12 KiB"},
      {kI64Max, "+8192.00 PiB"},
      {kI64Min, "-8192.00 PiB"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(format_byte_delta(test.delta), test.text) << test.delta;
  }
  // Negating kI64Min overflows a signed type, so its magnitude is checked as an unsigned value.
  EXPECT_EQ(delta_magnitude(kI64Min), kTwoTo63);
}

}  // namespace
}  // namespace koru
