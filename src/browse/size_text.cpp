#include "browse/size_text.h"

#include <array>
#include <string_view>

#include "report/quantity.h"

namespace koru {
namespace {

constexpr double kOneKibi = 0.0009765625;  // exactly 1/1024
constexpr std::array<std::string_view, 7> kUnits = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};

}  // namespace

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) {
    return std::to_string(bytes) + " B";
  }
  double value = static_cast<double>(bytes) * kOneKibi;
  std::size_t unit = 1;
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value *= kOneKibi;
    ++unit;
  }
  std::string text = format_fixed(value, 2);
  text += ' ';
  text += kUnits[unit];
  return text;
}

}  // namespace koru
