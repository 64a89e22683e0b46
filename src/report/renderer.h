#pragma once

#include <cstddef>
#include <string>

#include "model/scan_result.h"
#include "report/host_facts.h"
#include "report/report_content.h"
#include "report/report_language.h"

namespace koru {

// The complete plain-text report of `result`, the package section worded
// from `facts`, showing `tree_depth` levels of the document's tree below
// each root.
std::string render_report(const ScanResult& result, ReportLanguage language,
                          const HostFacts& facts = {}, std::size_t tree_depth = kDefaultTreeDepth);

}  // namespace koru
