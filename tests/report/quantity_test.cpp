/*
 * Pins the exact strings that the report's number formatters return for byte sizes, byte counts in
 * words, shares, elapsed times and fixed decimals. Tables pair an input with its expected text,
 * and a loop checks the rows with EXPECT, so one bad row does not hide the next. The share table
 * prints its numbers through format_fixed, so a change to that rounding fails there as well.
 */
#include "report/quantity.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace koru {
namespace {

// PiB is the largest unit, so 2^60 bytes read 1024.00 PiB. 1048575 is one byte short of a MiB and
// stays in KiB.
TEST(FormatBytes, MatchesTable) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1152, "1.12 KiB"},  // 1.125 ties to even
      {1153, "1.13 KiB"},
      {1536, "1.50 KiB"},
      {1048575, "1024.00 KiB"},  // unit chosen before rounding
      {1048576, "1.00 MiB"},
      {123456789, "117.74 MiB"},
      {3758096384, "3.50 GiB"},
      {std::uint64_t{1} << 50, "1.00 PiB"},
      {std::uint64_t{1} << 60, "1024.00 PiB"},
      {std::numeric_limits<std::uint64_t>::max(), "16384.00 PiB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_bytes(c.bytes), c.text) << c.bytes;
  }
}

TEST(ByteCountWords, OneByteIsSingular) {
  const struct {
    std::uint64_t bytes;
    ReportLanguage language;
    const char* text;
  } cases[] = {
      {0, ReportLanguage::english, "0 bytes"},
      {1, ReportLanguage::english, "1 byte"},
      {2, ReportLanguage::english, "2 bytes"},
      {943718400, ReportLanguage::english, "943718400 bytes"},
      {18446744073709551615u, ReportLanguage::english, "18446744073709551615 bytes"},
      {1, ReportLanguage::chinese, "1 字节"},
      {2, ReportLanguage::chinese, "2 字节"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(byte_count_words(c.bytes, c.language), c.text);
  }
}

TEST(SharePercent, MatchesTableWithOneDecimal) {
  const struct {
    std::uint64_t part;
    std::uint64_t whole;
    const char* text;
  } cases[] = {
      {25, 100, "25.0"}, {1, 3, "33.3"}, {2, 3, "66.7"},  {1, 16, "6.2"},  // 6.25 ties to even
      {5, 0, "0.0"},     {0, 0, "0.0"},  {3, 2, "150.0"},                  // not clamped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_fixed(share_percent(c.part, c.whole), 1), c.text) << c.part << "/" << c.whole;
  }
}

// From one second up to a minute the value is rounded to a tenth, so 59999 reads 60.0s. From 60000
// on the odd milliseconds are cut, so 83456 is 83 seconds, or 1m23s. There is no hour form, and
// negative input reads 0ms.
TEST(FormatElapsedMs, MatchesTable) {
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {-5, "0ms"},
      {std::numeric_limits<std::int64_t>::min(), "0ms"},
      {0, "0ms"},
      {999, "999ms"},
      {1000, "1.0s"},
      {1250, "1.2s"},
      {1350, "1.4s"},
      {59949, "59.9s"},
      {59999, "60.0s"},
      {60000, "1m0s"},
      {83456, "1m23s"},
      {3600000, "60m0s"},
      {std::numeric_limits<std::int64_t>::max(), "153722867280912m55s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_elapsed_ms(c.ms), c.text) << c.ms;
  }
}

// -0.5 lies halfway between -1 and 0, goes to the even 0 and keeps its sign.
TEST(FormatFixed, RoundsExactBinaryValueTiesToEvenWithoutExponent) {
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {0.125, 2, "0.12"},
      {1.125, 2, "1.12"},
      {6.25, 1, "6.2"},
      {1.35, 1, "1.4"},  // stored slightly above 1.35
      {1234.5678, 2, "1234.57"},
      {0.0, 2, "0.00"},
      {5776.94, 2, "5776.94"},
      {-0.5, 0, "-0"},
      {1e21, 1, "1000000000000000000000.0"},
      {1e-7, 2, "0.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_fixed(c.value, c.decimals), c.text) << c.value;
  }
}

TEST(FormatFixed, WritesTheLargestDoubleInFull) {
  const std::string text = format_fixed(std::numeric_limits<double>::max(), 2);
  // The integer part has 309 digits; the point and two decimals add 3.
  EXPECT_EQ(text.size(), 309u + 3u);
  EXPECT_EQ(text.substr(0, 6), "179769");
  EXPECT_EQ(text.substr(text.size() - 3), ".00");
  EXPECT_EQ(text.find_first_not_of("0123456789."), std::string::npos);
}

}  // namespace
}  // namespace koru
