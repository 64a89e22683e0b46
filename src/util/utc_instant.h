#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace koru {

// A point in time as whole seconds since the Unix epoch (UTC) and the
// nanoseconds past that second.
struct UtcInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanosecond = 0;

  auto operator<=>(const UtcInstant&) const = default;
};

// The instant named by RFC 3339 text such as "2026-03-02T10:15:30.5+08:00",
// or nullopt when `text` is not such a date and time. "t" and a space are
// accepted for "T", "z" for "Z", a fraction of any length (digits past the
// ninth are dropped), and a signed year of more than four digits as the
// scanner writes years beyond 9999.
std::optional<UtcInstant> parse_rfc3339(std::string_view text);

// Whole seconds from `from` to `to`, truncated toward zero; negative when
// `to` is earlier.
std::int64_t seconds_between(const UtcInstant& from, const UtcInstant& to);

}  // namespace koru
