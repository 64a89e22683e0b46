// Any two documents that the reader accepts compare without a crash, as text
// in both languages and as JSON that reads back, and state no change they do
// not know as known. The input is cut at the
// first NUL byte into the old and the new document; each piece is also read
// as a timestamp.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "diff/comparison_json.h"
#include "diff/comparison_text.h"
#include "diff/scan_comparison.h"
#include "model/document_reader.h"
#include "util/terminal_text.h"
#include "util/utc_instant.h"
#include "util/utf8.h"

namespace {

// True when `text` holds a character no name may bring to a terminal: a
// control character other than the text's own line feeds, or a
// bidirectional control.
bool holds_terminal_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const koru::Utf8Char c = koru::decode_utf8(text.substr(i));
    if (c.valid && c.code != '\n' && koru::is_terminal_control(c.code)) {
      return true;
    }
    i += c.length;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  if (cut == std::string_view::npos) {
    return 0;
  }
  const std::string_view old_text = input.substr(0, cut);
  const std::string_view new_text = input.substr(cut + 1);
  (void)koru::parse_rfc3339(old_text);
  (void)koru::parse_rfc3339(new_text);
  const koru::Result<koru::ScanResult> old_result = koru::parse_scan_result(old_text);
  const koru::Result<koru::ScanResult> new_result = koru::parse_scan_result(new_text);
  if (!old_result || !new_result) {
    return 0;
  }
  const koru::ScanComparison comparison = koru::compare_scans(*old_result, *new_result);
  // A change is a bound exactly when one side is below the cut, and unknown
  // exactly when a side was not scanned; a bound is named as the biggest
  // growth only when no directory known on both sides grew as much.
  if (comparison.tree) {
    for (const koru::TreeChange& change : comparison.tree->changes) {
      const bool one_side = change.old_physical.has_value() != change.new_physical.has_value();
      const bool scanned =
          (change.old_physical || change.old_absence == koru::TreeAbsence::below_cut) &&
          (change.new_physical || change.new_absence == koru::TreeAbsence::below_cut);
      if (change.lower_bound != (one_side && scanned) ||
          change.physical_delta.has_value() != scanned) {
        std::abort();
      }
    }
  }
  if (comparison.biggest_growth && comparison.biggest_growth->lower_bound) {
    const std::int64_t bound = comparison.biggest_growth->bytes;
    for (const koru::DirChange& change : comparison.dirs) {
      if (change.physical_delta.value_or(0) >= bound) {
        std::abort();
      }
    }
    if (!comparison.tree || (comparison.tree->largest_known_growth &&
                             *comparison.tree->largest_known_growth->physical_delta >= bound)) {
      std::abort();
    }
  }
  for (const koru::ReportLanguage language :
       {koru::ReportLanguage::english, koru::ReportLanguage::chinese}) {
    const std::string text = koru::render_comparison_text(comparison, language);
    if (!koru::is_valid_utf8(text) || holds_terminal_control(text)) {
      std::abort();
    }
  }
  if (!nlohmann::json::accept(koru::render_comparison_json(comparison))) {
    std::abort();
  }
  return 0;
}
