/*
 * Maps scan modes to words and back; both names scan_mode_name returns parse to the same mode
 * again.
 */
#include "domain/scan_mode.h"

#include <string>

#include "util/terminal_text.h"
#include "util/utf8.h"

namespace koru {

std::string_view scan_mode_name(ScanMode mode) {
  return mode == ScanMode::full ? "full" : "immutable";
}

Result<ScanMode> parse_scan_mode(std::string_view text) {
  const std::string word = ascii_lowercase(trim_unicode_whitespace(text));
  // Text that is blank after trimming selects the full scan instead of failing.
  if (word.empty() || word == "full" || word == "all") {
    return ScanMode::full;
  }
  if (word == "immutable" || word == "vorund" || word == "brel") {
    return ScanMode::immutable;
  }
  return make_error("unsupported scan mode \"" + quoted_input(text) +
                    "\" (expected: full|immutable)");
}

}  // namespace koru
