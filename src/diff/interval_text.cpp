/*
 * Turns a count of seconds into text by walking down the unit table to the first unit that fits,
 * adding the remainder in the next unit and cutting off anything finer.
 */
#include "diff/interval_text.h"

#include <array>
#include <string_view>

#include "diff/diff_words.h"

namespace koru {
namespace {

struct Unit {
  std::uint64_t seconds;
  Localized one;  // after a count of one
  Localized many;
};

// Largest first.
constexpr std::array<Unit, 4> kUnits = {{
    {86400, kDiffWords.day, kDiffWords.days},
    {3600, kDiffWords.hours, kDiffWords.hours},
    {60, kDiffWords.minutes, kDiffWords.minutes},
    {1, kDiffWords.seconds, kDiffWords.seconds},
}};

void append_count(std::string& out, std::uint64_t count, const Unit& unit,
                  ReportLanguage language) {
  if (!out.empty()) {
    out += ' ';
  }
  out += std::to_string(count);
  out += ' ';
  out += (count == 1 ? unit.one : unit.many).in(language);
}

}  // namespace

std::string interval_text(std::uint64_t seconds, ReportLanguage language) {
  std::string out;
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    const std::uint64_t count = seconds / kUnits[i].seconds;
    // The last unit is never skipped, so 0 gives "0 s" and not an empty text.
    if (count == 0 && i + 1 < kUnits.size()) {
      continue;
    }
    append_count(out, count, kUnits[i], language);
    if (i + 1 < kUnits.size()) {
      // 90061 s gives 1 day, then 90061 % 86400 = 3661 and 3661 / 3600 = 1, so "1 day 1 h"; the
      // last 61 s are dropped.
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
