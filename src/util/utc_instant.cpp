/*
 * Parses RFC 3339 text into a UTC instant and measures the whole seconds between two instants. The
 * parser reads strictly left to right: small helpers share one position and move it past what they
 * accept, and the first mismatch ends the parse with nullopt. Field ranges are checked once the
 * whole text has been read, then the local time is counted in seconds and the offset taken away.
 */
#include "util/utc_instant.h"

#include <chrono>
#include <cstddef>

namespace koru {
namespace {

// Reads exactly `count` ASCII digits at `pos` as a number and advances `pos`.
std::optional<int> take_digits(std::string_view text, std::size_t& pos, std::size_t count) {
  // The position never passes the end of the text, so this unsigned subtraction cannot wrap.
  if (text.size() - pos < count) {
    return std::nullopt;
  }
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

// A mismatch leaves the position alone, so callers can try several characters in turn at the same
// place.
bool take_char(std::string_view text, std::size_t& pos, char expected) {
  if (pos < text.size() && text[pos] == expected) {
    ++pos;
    return true;
  }
  return false;
}

// A year of four digits, or a sign and at least four digits; chrono's years
// end at 32767, which is far enough for any scan.
std::optional<int> take_year(std::string_view text, std::size_t& pos) {
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    std::size_t end = pos + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      ++end;
    }
    const std::size_t digits = end - pos - 1;
    // Five digits are enough for 32767, and the bound keeps the number well inside an int.
    if (digits < 4 || digits > 5) {
      return std::nullopt;
    }
    ++pos;
    const std::optional<int> year = take_digits(text, pos, digits);
    if (!year || *year > 32767) {
      return std::nullopt;
    }
    return negative ? -*year : *year;
  }
  return take_digits(text, pos, 4);
}

}  // namespace

std::optional<UtcInstant> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  const std::optional<int> year = take_year(text, pos);
  if (!year || !take_char(text, pos, '-')) {
    return std::nullopt;
  }
  const std::optional<int> month = take_digits(text, pos, 2);
  if (!month || !take_char(text, pos, '-')) {
    return std::nullopt;
  }
  const std::optional<int> day = take_digits(text, pos, 2);
  if (!day ||
      !(take_char(text, pos, 'T') || take_char(text, pos, 't') || take_char(text, pos, ' '))) {
    return std::nullopt;
  }
  const std::optional<int> hour = take_digits(text, pos, 2);
  if (!hour || !take_char(text, pos, ':')) {
    return std::nullopt;
  }
  const std::optional<int> minute = take_digits(text, pos, 2);
  if (!minute || !take_char(text, pos, ':')) {
    return std::nullopt;
  }
  const std::optional<int> second = take_digits(text, pos, 2);
  if (!second) {
    return std::nullopt;
  }
  std::uint32_t nanosecond = 0;
  if (take_char(text, pos, '.')) {
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Nine digits at most are added up, so the value stays below 10^9 and fits 32 bits; later
      // digits are still stepped over and counted.
      if (digits < 9) {
        nanosecond = nanosecond * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      }
      ++digits;
      ++pos;
    }
    if (digits == 0) {
      return std::nullopt;
    }
    // Scales a short fraction to nanoseconds: ".5" reads as 5 with one digit, and eight more
    // factors of ten make 500000000.
    for (; digits < 9; ++digits) {
      nanosecond *= 10;
    }
  }
  int offset_seconds = 0;
  if (!(take_char(text, pos, 'Z') || take_char(text, pos, 'z'))) {
    int sign = 0;
    if (take_char(text, pos, '+')) {
      sign = 1;
    } else if (take_char(text, pos, '-')) {
      sign = -1;
    } else {
      return std::nullopt;
    }
    const std::optional<int> offset_hours = take_digits(text, pos, 2);
    if (!offset_hours || !take_char(text, pos, ':')) {
      return std::nullopt;
    }
    const std::optional<int> offset_minutes = take_digits(text, pos, 2);
    if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) {
      return std::nullopt;
    }
    // The sign covers hours and minutes alike: "-03:30" gives -12600.
    offset_seconds = sign * (*offset_hours * 3600 + *offset_minutes * 60);
  }
  // Anything left after the zone, even a space, makes the text invalid.
  if (pos != text.size()) {
    return std::nullopt;
  }
  // Holding the fields does not check them: February 30 can be built here and is turned away by
  // ok() below, before the conversion to days relies on it.
  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // Second 60 is a leap second; it counts as the first second of the next minute.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  // Days before 1970 are negative while the nanoseconds still count forward:
  // 1969-12-31T23:59:59.5Z becomes second -1 and nanosecond 500000000.
  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  const std::int64_t local = days * 86400 + *hour * 3600 + *minute * 60 + *second;
  // Local time runs ahead of UTC by the offset, so it is subtracted: 10:15:30+08:00 is 02:15:30
  // UTC.
  return UtcInstant{local - offset_seconds, nanosecond};
}

std::int64_t seconds_between(const UtcInstant& from, const UtcInstant& to) {
  // Both instants lie within chrono's years, so the difference cannot overflow.
  std::int64_t seconds = to.seconds - from.seconds;
  // The nanoseconds can only shrink the distance by a second: from 10.9 to 12.1 the seconds differ
  // by 2, but only 1 whole second has passed. The other branch mirrors this for negative
  // distances, and a difference of 0 is already right.
  if (seconds > 0 && to.nanosecond < from.nanosecond) {
    --seconds;
  } else if (seconds < 0 && to.nanosecond > from.nanosecond) {
    ++seconds;
  }
  return seconds;
}

}  // namespace koru
