#include "diff/diff_words.h"

#include <initializer_list>

namespace koru {
namespace {

// Texts that take values: each "{}" stands for the next value.
constexpr Localized kPerDay{"{} per day", "每天 {}"};
constexpr Localized kFullInADay{"full in about {} day at this rate", "按此速度约 {} 天后写满"};
constexpr Localized kFullInDays{"full in about {} days at this rate", "按此速度约 {} 天后写满"};
constexpr Localized kNoTreeChange{"none of at least {}", "无达到 {} 的变化"};
constexpr Localized kTreeCutsDiffer{
    "the trees were cut at different sizes (old {}, new {}), so changes at any depth are "
    "compared at {} and smaller ones are not shown",
    "两个文档的目录树阈值不同（旧 {}，新 {}），各层级变化按 {} 比较，更小的变化不显示"};

// `text` in `language` with its "{}" replaced by `values` in turn; the values
// themselves are not searched.
std::string filled(const Localized& text, ReportLanguage language,
                   std::initializer_list<std::string_view> values) {
  const std::string_view pattern = text.in(language);
  std::string out;
  const std::string_view* value = values.begin();
  std::size_t from = 0;
  for (std::size_t at = pattern.find("{}"); at != std::string_view::npos && value != values.end();
       at = pattern.find("{}", from)) {
    out += pattern.substr(from, at - from);
    out += *value++;
    from = at + 2;
  }
  out += pattern.substr(from);
  return out;
}

}  // namespace

std::string per_day_text(ReportLanguage language, std::string_view rate) {
  return filled(kPerDay, language, {rate});
}

std::string full_in_days_text(ReportLanguage language, std::string_view days) {
  return filled(days == "1" ? kFullInADay : kFullInDays, language, {days});
}

std::string no_tree_change_text(ReportLanguage language, std::string_view cut) {
  return filled(kNoTreeChange, language, {cut});
}

std::string tree_cuts_differ_text(ReportLanguage language, std::string_view old_cut,
                                  std::string_view new_cut, std::string_view cut) {
  return filled(kTreeCutsDiffer, language, {old_cut, new_cut, cut});
}

}  // namespace koru
