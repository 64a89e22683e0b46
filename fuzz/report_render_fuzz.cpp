// Whatever the document reader accepts of UTF-8 input, the report renders in
// both languages, as text and as an HTML page, both UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/document_reader.h"
#include "report/html_renderer.h"
#include "report/renderer.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The driver turns input that is not UTF-8 away before the reader sees it.
  if (!koru::is_valid_utf8(text)) {
    return 0;
  }
  const koru::Result<koru::ScanResult> result = koru::parse_scan_result(text);
  if (!result) {
    return 0;
  }
  // No deployment store: the package section says it is not available,
  // whatever the machine running the fuzzer holds.
  constexpr std::string_view kNoStore = "/nonexistent/koru-fuzz/ostree/data";
  for (const koru::ReportLanguage language :
       {koru::ReportLanguage::english, koru::ReportLanguage::chinese}) {
    // Text taken from a valid document never comes out cut inside a character.
    if (!koru::is_valid_utf8(koru::render_report(*result, language, kNoStore)) ||
        !koru::is_valid_utf8(koru::render_html_report(*result, language, kNoStore))) {
      std::abort();
    }
  }
  return 0;
}
