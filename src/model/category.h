#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace koru {

// The usage category a byte is charged to. The declared order is the order of
// every per-category list.
enum class Category : unsigned char {
  system_deploy,
  data_deploy,
  mod_layer,
  snapshot,
  quillfen,
  home,
  other,
};

inline constexpr std::size_t kCategoryCount = 7;

inline constexpr std::array<Category, kCategoryCount> kAllCategories = {
    Category::system_deploy, Category::data_deploy, Category::mod_layer, Category::snapshot,
    Category::quillfen,      Category::home,        Category::other,
};

// The category's name as written in documents, e.g. "data_deploy".
std::string_view category_name(Category category);

// The category named exactly (case-sensitively) `name`, if any.
std::optional<Category> parse_category(std::string_view name);

inline constexpr std::size_t category_index(Category category) {
  return static_cast<std::size_t>(category);
}

}  // namespace koru
