/*
 * Looks up a category's display name in a constant table holding both languages side by side.
 */
#include "report/category_label.h"

#include <array>

namespace koru {
namespace {

struct CategoryLabel {
  std::string_view english;
  std::string_view chinese;
};

// In the fixed category order.
constexpr std::array<CategoryLabel, kCategoryCount> kCategoryLabels = {{
    {"system deploy", "系统部署"},
    {"data deploy", "数据部署"},
    {"mod layer", "mod layer"},
    {"snapshot", "快照"},
    {"quillfen", "quillfen"},
    {"home", "用户目录"},
    {"other", "其他"},
}};

}  // namespace

std::string_view category_label(Category category, ReportLanguage language) {
  // Rows must stay in category_index order, or reports show wrong names.
  const CategoryLabel& label = kCategoryLabels[category_index(category)];
  // Every language but english gets the second column.
  return language == ReportLanguage::english ? label.english : label.chinese;
}

}  // namespace koru
