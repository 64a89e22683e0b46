/*
 * Fills the report's counted phrases and looks up translations in the tables of `report_words`.
 * The caller's count picks the singular or plural template, and the same count then fills it.
 */
#include "report/report_words.h"

#include "report/quantity.h"

namespace koru {

namespace words = report_words;

std::string files_text(std::uint64_t files, ReportLanguage language) {
  return filled(files == 1 ? words::kOneFile : words::kFiles, language, files);
}

std::string empty_roots_text(std::size_t roots, ReportLanguage language) {
  return filled(roots == 1 ? words::kOneEmptyRoot : words::kEmptyRoots, language, roots);
}

std::string tree_note(std::optional<std::uint64_t> cut, std::size_t depth,
                      ReportLanguage language) {
  // Tests presence, not size: a cut of 0 is still named, and only nullopt drops the clause.
  std::string note = cut ? filled(words::kTreeCut, language, format_bytes(*cut)) : std::string();
  note += filled(depth == 1 ? words::kTreeOneLevel : words::kTreeLevels, language, depth);
  return note;
}

std::string changed_days_ago(std::int64_t days, ReportLanguage language) {
  return filled(days == 1 ? words::kChangedOneDayAgo : words::kChangedDaysAgo, language, days);
}

std::string translated(std::span<const Localized> table, std::string_view english,
                       ReportLanguage language) {
  for (const Localized& text : table) {
    if (text.english == english) {
      return std::string(text.in(language));
    }
  }
  // Unknown text passes through in English, even in a Chinese report.
  return std::string(english);
}

}  // namespace koru
