/*
 * Expands numbered placeholders in one pass, so a `$1` inside an argument stays literal.
 */
#include "report/localized.h"

namespace koru {

std::string fill_in(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '$' && i + 1 < pattern.size() && pattern[i + 1] >= '0' && pattern[i + 1] <= '9') {
      const std::size_t index = static_cast<std::size_t>(pattern[i + 1] - '0');
      if (index < args.size()) {
        out += args.begin()[index];
      }
      // Skips the digit; with one argument, `$3` vanishes, while `$x` or a final `$` stays.
      ++i;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace koru
