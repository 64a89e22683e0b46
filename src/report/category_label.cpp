/*
 * Picks the label from one shared table, by category first and language second.
 */
#include "report/category_label.h"

#include "report/report_words.h"

namespace koru {

std::string_view category_label(Category category, ReportLanguage language) {
  return report_words::kCategoryLabels[category_index(category)].in(language);
}

}  // namespace koru
