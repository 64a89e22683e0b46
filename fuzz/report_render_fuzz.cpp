// Whatever the document reader accepts of UTF-8 input, the report renders in
// both languages, as text and as an HTML page, both UTF-8, the text with no
// control character from a name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/document_reader.h"
#include "report/html_renderer.h"
#include "report/renderer.h"
#include "util/terminal_text.h"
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
  koru::HostFacts no_store;
  no_store.packages = koru::DebPackageLists{};
  no_store.packages->base = "/nonexistent/koru-fuzz/ostree/data";
  for (const koru::ReportLanguage language :
       {koru::ReportLanguage::english, koru::ReportLanguage::chinese}) {
    // Text taken from a valid document never comes out cut inside a
    // character, and the text report shows every control as an escape.
    const std::string report = koru::render_report(*result, language, no_store);
    if (!koru::is_valid_utf8(report) || holds_terminal_control(report) ||
        !koru::is_valid_utf8(koru::render_html_report(*result, language, no_store))) {
      std::abort();
    }
  }
  return 0;
}
