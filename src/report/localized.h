#pragma once

#include <string_view>

#include "report/report_language.h"

namespace koru {

// A text shown to a person, written once in each language the program speaks,
// side by side where it is used.
struct Localized {
  std::string_view english;
  std::string_view chinese;

  constexpr std::string_view in(ReportLanguage language) const {
    return language == ReportLanguage::chinese ? chinese : english;
  }
};

}  // namespace koru
