/*
 * Builds the comparison phrases that carry values, each by handing a bilingual template and its
 * arguments to `filled`. Arguments go in placeholder order, so `$0` is the first. Values arrive
 * already formatted as text, and nothing here rounds or parses them.
 */
#include "diff/diff_words.h"

#include "report/localized.h"

namespace koru {
namespace {

// Texts that take values: `$0`, `$1`... stand for them.
constexpr Localized kPerDay{"$0 per day", "每天 $0"};
constexpr Localized kFullInADay{"full in about $0 day at this rate", "按此速度约 $0 天后写满"};
constexpr Localized kFullInDays{"full in about $0 days at this rate", "按此速度约 $0 天后写满"};
constexpr Localized kNoTreeChange{"none of at least $0", "无达到 $0 的变化"};
constexpr Localized kTreeCutsDiffer{
    "the trees were cut at different sizes (old $0, new $1), so changes at any depth are "
    "compared at $2 and smaller ones are not shown",
    "两个文档的目录树阈值不同（旧 $0，新 $1），各层级变化按 $2 比较，更小的变化不显示"};

}  // namespace

std::string per_day_text(ReportLanguage language, std::string_view rate) {
  return filled(kPerDay, language, rate);
}

std::string full_in_days_text(ReportLanguage language, std::string_view days) {
  // The test is on the text, so only exactly "1" takes the English singular; "0" and "12" take the
  // plural.
  return filled(days == "1" ? kFullInADay : kFullInDays, language, days);
}

std::string no_tree_change_text(ReportLanguage language, std::string_view cut) {
  return filled(kNoTreeChange, language, cut);
}

std::string tree_cuts_differ_text(ReportLanguage language, std::string_view old_cut,
                                  std::string_view new_cut, std::string_view cut) {
  return filled(kTreeCutsDiffer, language, old_cut, new_cut, cut);
}

}  // namespace koru
