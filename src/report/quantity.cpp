#include "report/quantity.h"

#include <array>
#include <charconv>
#include <string_view>

#include "report/report_words.h"

namespace koru {
namespace {

constexpr double kOneKibi = 0.0009765625;  // exactly 1/1024
constexpr std::array<std::string_view, 7> kUnits = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};

// The report's units end at "PiB".
constexpr std::size_t kReportUnits = 6;

// `bytes` in the largest of the first `units` units that leaves at least 1.
std::string bytes_in_units(std::uint64_t bytes, std::size_t units) {
  if (bytes < 1024) {
    return std::to_string(bytes) + " B";
  }
  double value = static_cast<double>(bytes) * kOneKibi;
  std::size_t unit = 1;
  while (value >= 1024.0 && unit + 1 < units) {
    value *= kOneKibi;
    ++unit;
  }
  std::string text = format_fixed(value, 2);
  text += ' ';
  text += kUnits[unit];
  return text;
}

}  // namespace

std::string format_fixed(double value, int decimals) {
  // to_chars rounds the exact binary value with ties to even and ignores the
  // locale; the largest double needs 309 integer digits, so 400 bytes hold
  // any value with the few decimals the report asks for.
  std::array<char, 400> buffer;
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::fixed, decimals);
  if (error != std::errc{}) {
    return "?";
  }
  return std::string(buffer.data(), end);
}

std::string format_bytes(std::uint64_t bytes) {
  return bytes_in_units(bytes, kReportUnits);
}

std::string format_bytes_up_to_exbibytes(std::uint64_t bytes) {
  return bytes_in_units(bytes, kUnits.size());
}

std::string byte_count_words(std::uint64_t bytes, ReportLanguage language) {
  return filled(bytes == 1 ? report_words::kOneByte : report_words::kBytes, language, bytes);
}

double share_percent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) {
    return 0.0;
  }
  return static_cast<double>(part) / static_cast<double>(whole) * 100.0;
}

std::string format_elapsed_ms(std::int64_t ms) {
  const std::int64_t shown = ms > 0 ? ms : 0;
  if (ms < 1000) {
    return std::to_string(shown) + "ms";
  }
  if (ms < 60000) {
    return format_fixed(static_cast<double>(shown) / 1000.0, 1) + "s";
  }
  return std::to_string(shown / 60000) + "m" + std::to_string(shown / 1000 % 60) + "s";
}

}  // namespace koru
