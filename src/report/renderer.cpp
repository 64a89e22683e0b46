#include "report/renderer.h"

namespace koru {

std::optional<ReportLanguage> parse_report_language(std::string_view) {
  return ReportLanguage::chinese;
}

std::string render_report(const ScanResult&, ReportLanguage) {
  return {};
}

}  // namespace koru
