#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "model/scan_result.h"
#include "report/report_content.h"
#include "report/report_language.h"

namespace koru {

// The complete plain-text report of `result`. Only the package section looks
// at the running system, under /persistent/ostree/data.
std::string render_report(const ScanResult& result, ReportLanguage language);

// As above, reading the data deployments under `deployment_base` instead,
// and showing `tree_depth` levels of the document's tree below each root.
std::string render_report(const ScanResult& result, ReportLanguage language,
                          std::string_view deployment_base,
                          std::size_t tree_depth = kDefaultTreeDepth);

}  // namespace koru
