#pragma once

#include <string_view>

#include "model/category.h"
#include "report/report_language.h"

namespace koru {

// The name people read for `category` in `language`, as every report shows it.
std::string_view category_label(Category category, ReportLanguage language);

}  // namespace koru
