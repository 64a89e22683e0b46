/*
 * Covers reading RFC 3339 text into a UtcInstant and measuring the distance between two instants.
 * An instant is held as whole seconds since 1970 in UTC plus a nanosecond part that counts
 * forward, also before 1970. The parser tests list accepted texts with their instants and texts
 * that must give no value.
 */
#include "util/utc_instant.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

TEST(ParseRfc3339, ReadsTheInstantWhateverTheOffset) {
  struct Case {
    std::string text;
    std::int64_t seconds;
    std::uint32_t nanosecond;
  };
  // The offset is subtracted: 10:15:30+08:00 and 21:15:30-05:00 the day before are both 02:15:30
  // UTC. Digits past the ninth are dropped, not rounded. Second 60 counts as the first second of
  // the next minute, here midnight of 1 March 2024. Half a second before 1970 is second -1 plus
  // 500000000 ns. Year 0 exists, and year -1 starts 365 days before it.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00+00:00", 0, 0},
      {"1970-01-01T00:00:00Z", 0, 0},
      {"1970-01-01t08:00:00z", 28800, 0},
      {"1970-01-01 08:00:00+08:00", 0, 0},
      {"2026-03-02T10:15:30+08:00", 1772417730, 0},
      {"2026-03-02T02:15:30+00:00", 1772417730, 0},
      {"2026-03-01T21:15:30-05:00", 1772417730, 0},
      {"2026-03-02T07:45:30+05:30", 1772417730, 0},
      {"2026-03-02T10:15:30.123+08:00", 1772417730, 123000000},
      {"2026-03-02T10:15:30.123456+08:00", 1772417730, 123456000},
      {"2026-03-02T10:15:30.123456789+08:00", 1772417730, 123456789},
      {"2026-03-02T10:15:30.1234567891+08:00", 1772417730, 123456789},
      {"2024-02-29T23:59:60+00:00", 1709251200, 0},
      {"1969-12-31T23:59:59.5+00:00", -1, 500000000},
      {"0000-01-01T00:00:00+00:00", -62167219200, 0},
      {"+10000-01-01T00:00:00+00:00", 253402300800, 0},
      {"-0001-01-01T00:00:00+00:00", -62198755200, 0},
  };
  for (const Case& test : cases) {
    const std::optional<UtcInstant> instant = parse_rfc3339(test.text);
    // Stops the test here on failure, since the next lines dereference the optional.
    ASSERT_TRUE(instant.has_value()) << test.text;
    EXPECT_EQ(instant->seconds, test.seconds) << test.text;
    EXPECT_EQ(instant->nanosecond, test.nanosecond) << test.text;
  }
}

TEST(ParseRfc3339, RejectsWhatIsNotADateAndTime) {
  // Near misses of accepted forms: no offset, an offset without its colon or minutes, a point
  // without digits, surrounding spaces, and fields just out of range. 29 February fails because
  // 2026 is no leap year.
  for (const char* text : {
           "",
           "x",
           "2026-03-02",
           "2026-03-02T10:15:30",
           " 2026-03-02T10:15:30+08:00",
           "2026-03-02T10:15:30+08:00 ",
           "2026-03-02T10:15:30+0800",
           "2026-03-02T10:15:30+08",
           "2026-03-02T10:15:30.+08:00",
           "2026-3-02T10:15:30+08:00",
           "2026-13-02T10:15:30+08:00",
           "2026-02-29T10:15:30+08:00",
           "2026-04-31T10:15:30+08:00",
           "2026-03-02T24:00:00+08:00",
           "2026-03-02T10:60:00+08:00",
           "2026-03-02T10:15:61+08:00",
           "2026-03-02T10:15:30+24:00",
           "2026-03-02T10:15:30+08:60",
           "2026-03-02X10:15:30+08:00",
           "+999999-01-01T00:00:00+00:00",
           "+123-01-01T00:00:00+00:00",
       }) {
    EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
  }
}

TEST(SecondsBetween, TruncatesTowardZero) {
  struct Case {
    UtcInstant from;
    UtcInstant to;
    std::int64_t seconds;
  };
  // From 100.5 to 102.4 is 1.9 s, which gives 1, and the reverse gives -1 where rounding down
  // would give -2. From 100.9 to 101.1 gives 0 although the whole seconds differ by one.
  const std::vector<Case> cases = {
      {{100, 0}, {100, 999999999}, 0},
      {{100, 500000000}, {102, 400000000}, 1},
      {{102, 400000000}, {100, 500000000}, -1},
      {{100, 0}, {50, 0}, -50},
      {{100, 900000000}, {101, 100000000}, 0},
      {{-62167219200, 0}, {253402300800, 0}, 315569520000},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(seconds_between(test.from, test.to), test.seconds)
        << test.from.seconds << " " << test.to.seconds;
  }
}

}  // namespace
}  // namespace koru
