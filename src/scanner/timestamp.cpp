#include "scanner/timestamp.h"

#include <ctime>

namespace koru {
namespace {

constexpr std::uint32_t kNanosPerSecond = 1000000000;

// Appends the decimal digits of `value`, left-padded with zeros to `width`.
void append_padded(std::string& out, std::uint64_t value, std::size_t width) {
  char digits[20];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = n; i < width; ++i) {
    out.push_back('0');
  }
  while (n > 0) {
    out.push_back(digits[--n]);
  }
}

// Like append_padded, with a leading '-' for negative values.
void append_signed_padded(std::string& out, std::int64_t value, std::size_t width) {
  if (value < 0) {
    out.push_back('-');
    // Negating through unsigned arithmetic keeps INT64_MIN defined.
    append_padded(out, 0 - static_cast<std::uint64_t>(value), width);
  } else {
    append_padded(out, static_cast<std::uint64_t>(value), width);
  }
}

LocalDateTime utc_fallback(std::chrono::sys_seconds seconds, std::uint32_t nanosecond) {
  const auto days = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss time{seconds - days};
  LocalDateTime local;
  local.year = static_cast<int>(date.year());
  local.month = static_cast<int>(static_cast<unsigned>(date.month()));
  local.day = static_cast<int>(static_cast<unsigned>(date.day()));
  local.hour = static_cast<int>(time.hours().count());
  local.minute = static_cast<int>(time.minutes().count());
  local.second = static_cast<int>(time.seconds().count());
  local.nanosecond = nanosecond;
  return local;
}

}  // namespace

std::string format_rfc3339(const LocalDateTime& time) {
  std::string out;
  out.reserve(40);

  if (time.year >= 0 && time.year <= 9999) {
    append_padded(out, static_cast<std::uint64_t>(time.year), 4);
  } else {
    if (time.year > 0) {
      out.push_back('+');
    }
    append_signed_padded(out, time.year, 4);
  }
  out.push_back('-');
  append_signed_padded(out, time.month, 2);
  out.push_back('-');
  append_signed_padded(out, time.day, 2);
  out.push_back('T');
  append_signed_padded(out, time.hour, 2);
  out.push_back(':');
  append_signed_padded(out, time.minute, 2);
  out.push_back(':');

  // A nanosecond count of a whole second or more is the leap-second form of
  // the last second of a minute: it shows as second 60 with the remainder.
  int second = time.second;
  std::uint32_t nanosecond = time.nanosecond;
  if (nanosecond >= kNanosPerSecond) {
    second += static_cast<int>(nanosecond / kNanosPerSecond);
    nanosecond %= kNanosPerSecond;
  }
  append_signed_padded(out, second, 2);
  if (nanosecond != 0) {
    out.push_back('.');
    if (nanosecond % 1000000 == 0) {
      append_padded(out, nanosecond / 1000000, 3);
    } else if (nanosecond % 1000 == 0) {
      append_padded(out, nanosecond / 1000, 6);
    } else {
      append_padded(out, nanosecond, 9);
    }
  }

  const std::int64_t offset = time.utc_offset_seconds;
  out.push_back(offset < 0 ? '-' : '+');
  // Offsets with a seconds part (historical local mean times) round to the
  // nearest minute, since the text has no seconds field.
  const std::int64_t minutes = ((offset < 0 ? -offset : offset) + 30) / 60;
  append_padded(out, static_cast<std::uint64_t>(minutes / 60), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(minutes % 60), 2);
  return out;
}

LocalDateTime to_local(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto nanosecond = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds).count());
  const std::time_t whole = static_cast<std::time_t>(seconds.time_since_epoch().count());
  std::tm broken{};
  // localtime_r fails only when the year does not fit in an int; such a time
  // is still written, in UTC.
  if (::localtime_r(&whole, &broken) == nullptr) {
    return utc_fallback(std::chrono::sys_seconds{seconds.time_since_epoch()}, nanosecond);
  }
  LocalDateTime local;
  local.year = static_cast<std::int64_t>(broken.tm_year) + 1900;
  local.month = broken.tm_mon + 1;
  local.day = broken.tm_mday;
  local.hour = broken.tm_hour;
  local.minute = broken.tm_min;
  local.second = broken.tm_sec;
  local.nanosecond = nanosecond;
  local.utc_offset_seconds = static_cast<std::int32_t>(broken.tm_gmtoff);
  return local;
}

std::string local_timestamp_now() {
  return format_rfc3339(to_local(std::chrono::system_clock::now()));
}

}  // namespace koru
