/*
 * Maps categories to their document names and back through one table, comparing names exactly.
 */
#include "model/category.h"

namespace koru {
namespace {

// Indexed by category_index(), so the order must be that of the enum.
constexpr std::array<std::string_view, kCategoryCount> kNames = {
    "system_deploy", "data_deploy", "mod_layer", "snapshot", "quillfen", "home", "other",
};

}  // namespace

std::string_view category_name(Category category) {
  return kNames[category_index(category)];
}

std::optional<Category> parse_category(std::string_view name) {
  for (Category category : kAllCategories) {
    if (kNames[category_index(category)] == name)
      return category;
  }
  return std::nullopt;
}

}  // namespace koru
