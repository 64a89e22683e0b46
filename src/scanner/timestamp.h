#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace koru {

// A broken-down local date and time with its UTC offset.
struct LocalDateTime {
  std::int64_t year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  std::int32_t utc_offset_seconds = 0;
};

// RFC 3339 text with the offset (never "Z") and a 3, 6 or 9 digit fraction
// only when the sub-second part is not zero.
std::string format_rfc3339(const LocalDateTime& time);

// `time` in the process's local time zone.
LocalDateTime to_local(std::chrono::system_clock::time_point time);

// format_rfc3339 of the current local time.
std::string local_timestamp_now();

}  // namespace koru
