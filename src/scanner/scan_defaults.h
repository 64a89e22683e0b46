#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace koru {

// What a scan uses for a value the command line and the environment leave
// unset, or set to 0 (for the threshold, to 0 or less). The scan options, the
// command line, its help and the driver all read them here.
inline constexpr std::size_t kDefaultTop = 10;             // entries in each top list
inline constexpr std::size_t kDefaultWorkers = 6;          // threads that walk each root
inline constexpr std::int32_t kDefaultThresholdMib = 200;  // layer size that asks for a clean-up
inline constexpr std::uint64_t kDefaultFileBatch = 2000;   // regular files between progress lines

namespace scan_defaults_detail {

constexpr std::size_t decimal_digits(std::uint64_t n) {
  std::size_t digits = 1;
  for (; n >= 10; n /= 10) {
    ++digits;
  }
  return digits;
}

template <std::uint64_t N>
inline constexpr std::array<char, decimal_digits(N)> kDigits = [] {
  std::array<char, decimal_digits(N)> text{};
  std::uint64_t n = N;
  for (std::size_t i = text.size(); i > 0; --i, n /= 10) {
    text[i - 1] = static_cast<char>('0' + n % 10);
  }
  return text;
}();

}  // namespace scan_defaults_detail

// The decimal text of `N`, for the help that names a default.
template <std::uint64_t N>
inline constexpr std::string_view kDecimalText{scan_defaults_detail::kDigits<N>.data(),
                                               scan_defaults_detail::kDigits<N>.size()};

}  // namespace koru
