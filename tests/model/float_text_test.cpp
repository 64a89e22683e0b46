/*
 * Compares the text that two append functions write for a double with exact strings. Each helper
 * starts from an empty string, so a test sees only what one call adds.
 */
#include "model/float_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace koru {
namespace {

std::string json_double(double number) {
  std::string out;
  append_json_double(out, number);
  return out;
}

std::string plain_double(double number) {
  std::string out;
  append_plain_double(out, number);
  return out;
}

// Pins both edges of the decimal layout: 0.00001 is written out but 0.000001 becomes 1e-6, and
// 9999999999999998.0 is written out but 1e16 is not. Infinities and NaN become null, since JSON
// has no number for them.
TEST(FloatText, JsonFormIsShortestWithDecimalOrExponentLayout) {
  const struct {
    double number;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {1250.0, "1250.0"},
      {1234.5678, "1234.5678"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.2345678901234568e20, "1.2345678901234568e20"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_double(c.number), c.text) << c.text;
  }
}

TEST(FloatText, PlainFormNeverUsesAnExponent) {
  EXPECT_EQ(plain_double(1.5), "1.5");
  EXPECT_EQ(plain_double(100000.0), "100000.0");
  EXPECT_EQ(plain_double(-0.0), "-0.0");
  EXPECT_EQ(plain_double(1.5e-7), "0.00000015");
  // The shortest digits that read back as 2^64 are 18446744073709552; zeros fill the remaining
  // three places, so the text differs from the literal.
  EXPECT_EQ(plain_double(18446744073709551616.0), "18446744073709552000.0");
  EXPECT_EQ(plain_double(1e300), "1" + std::string(300, '0') + ".0");
}

}  // namespace
}  // namespace koru
