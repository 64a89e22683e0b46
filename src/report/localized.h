#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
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

// `pattern` with each `$0` to `$9` replaced by the argument of that number;
// the arguments are copied as they are, whatever they hold.
std::string fill_in(std::string_view pattern, std::initializer_list<std::string_view> args);

// A number as an argument of `filled`: in decimal.
template <std::integral Number>
std::string filled_argument(Number number) {
  return std::to_string(number);
}
inline std::string_view filled_argument(std::string_view text) {
  return text;
}

// `text` in `language` with `$0`, `$1`... replaced by the arguments in that
// place.
template <typename... Args>
std::string filled(const Localized& text, ReportLanguage language, const Args&... args) {
  return fill_in(text.in(language), {std::string_view(filled_argument(args))...});
}

}  // namespace koru
