/*
 * Turns a number of seconds into a short text by walking a table of units from days down to
 * seconds, stopping at the first that fits and adding at most the next smaller one.
 */
#include "diff/interval_text.h"

#include <array>
#include <string_view>

namespace koru {
namespace {

struct Unit {
  std::uint64_t seconds;
  std::string_view english_one;
  std::string_view english_many;
  std::string_view chinese;
};

// Largest first.
constexpr std::array<Unit, 4> kUnits = {{
    {86400, "day", "days", "天"},
    {3600, "h", "h", "小时"},
    {60, "min", "min", "分钟"},
    {1, "s", "s", "秒"},
}};

void append_count(std::string& out, std::uint64_t count, const Unit& unit,
                  ReportLanguage language) {
  if (!out.empty()) {
    out += ' ';
  }
  out += std::to_string(count);
  out += ' ';
  if (language == ReportLanguage::chinese) {
    out += unit.chinese;
  } else {
    out += count == 1 ? unit.english_one : unit.english_many;
  }
}

}  // namespace

std::string interval_text(std::uint64_t seconds, ReportLanguage language) {
  std::string out;
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    const std::uint64_t count = seconds / kUnits[i].seconds;
    // The last unit is taken even with a count of zero, so 0 gives "0 s" and not an empty text.
    if (count == 0 && i + 1 < kUnits.size()) {
      continue;
    }
    append_count(out, count, kUnits[i], language);
    if (i + 1 < kUnits.size()) {
      // Truncates, never rounds: 86460 leaves 60 / 3600 = 0, so the text is just "1 day".
      const std::uint64_t rest = seconds % kUnits[i].seconds / kUnits[i + 1].seconds;
      if (rest != 0) {
        append_count(out, rest, kUnits[i + 1], language);
      }
    }
    break;
  }
  return out;
}

}  // namespace koru
