/*
 * Checks that local times are written as RFC 3339 text, first from a table of hand-built values
 * and then from clock instants converted under a chosen zone. The conversion depends on the
 * process-wide TZ setting, so each of those checks holds a zone object in its own block, which
 * puts the old zone back before the next block starts. The current time has no fixed value to
 * compare with, so it is matched by shape.
 */
#include "scanner/timestamp.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>

#include <gtest/gtest.h>

namespace koru {
namespace {

LocalDateTime at(std::int64_t year, int second, std::uint32_t nanosecond, std::int32_t offset) {
  LocalDateTime time;
  time.year = year;
  time.month = 3;
  time.day = 7;
  time.hour = 9;
  time.minute = 5;
  time.second = second;
  time.nanosecond = nanosecond;
  time.utc_offset_seconds = offset;
  return time;
}

TEST(FormatRfc3339, Table) {
  // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 1500 ns needs nine
  // (.000001500), 1500000 ns only six (.001500). Years outside 0 to 9999 carry a sign.
  const std::pair<LocalDateTime, const char*> cases[] = {
      {at(2024, 3, 120000000, 8 * 3600), "2024-03-07T09:05:03.120+08:00"},
      {at(2024, 3, 0, 8 * 3600), "2024-03-07T09:05:03+08:00"},
      {at(2024, 3, 1500, 0), "2024-03-07T09:05:03.000001500+00:00"},
      {at(2024, 3, 1500000, 0), "2024-03-07T09:05:03.001500+00:00"},
      {at(2024, 3, 999999999, 0), "2024-03-07T09:05:03.999999999+00:00"},
      {at(2024, 3, 0, -5 * 3600 - 30 * 60), "2024-03-07T09:05:03-05:30"},
      {at(2024, 3, 0, -9 * 3600), "2024-03-07T09:05:03-09:00"},
      {at(2024, 3, 0, 14 * 3600), "2024-03-07T09:05:03+14:00"},
      {at(1900, 60, 0, 0), "1900-03-07T09:05:60+00:00"},
      {at(0, 3, 0, 0), "0000-03-07T09:05:03+00:00"},
      {at(9999, 3, 0, 0), "9999-03-07T09:05:03+00:00"},
      {at(10000, 3, 0, 0), "+10000-03-07T09:05:03+00:00"},
      {at(-1, 3, 0, 0), "-0001-03-07T09:05:03+00:00"},
      {at(-12345, 3, 0, 0), "-12345-03-07T09:05:03+00:00"},
  };
  for (const auto& [time, expected] : cases) {
    EXPECT_EQ(format_rfc3339(time), expected);
  }
}

// Sets TZ for the lifetime of the object and restores the previous value.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
      // Copied, because a later setenv may overwrite the string getenv points to.
      m_old = old;
    }
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    // An unset TZ differs from an empty one, so absence is restored with unsetenv.
    if (m_old) {
      ::setenv("TZ", m_old->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> m_old;
};

TEST(ToLocal, UsesTheZoneOffsetAndKeepsNanoseconds) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const std::chrono::system_clock::time_point epoch{};
  {
    // POSIX zone strings count westward, so -8 means eight hours ahead of UTC.
    const ScopedTimeZone zone("<+08>-8");
    EXPECT_EQ(format_rfc3339(to_local(epoch + seconds(1700000000) + nanoseconds(120000000))),
              "2023-11-15T06:13:20.120+08:00");
  }
  {
    const ScopedTimeZone zone("<-0330>3:30");
    EXPECT_EQ(format_rfc3339(to_local(epoch + seconds(1700000000))), "2023-11-14T18:43:20-03:30");
    // 1500 ns before the epoch must round down to second -1 with 999998500 ns, not toward zero.
    EXPECT_EQ(format_rfc3339(to_local(epoch - nanoseconds(1500))),
              "1969-12-31T20:29:59.999998500-03:30");
  }
  {
    const ScopedTimeZone zone("UTC0");
    EXPECT_EQ(format_rfc3339(to_local(epoch)), "1970-01-01T00:00:00+00:00");
  }
}

TEST(LocalTimestampNow, HasTheRfc3339Shape) {
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?[+-]\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(local_timestamp_now(), shape));
}

}  // namespace
}  // namespace koru
