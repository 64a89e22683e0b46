#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "model/scan_result.h"
#include "report/report_content.h"
#include "report/report_language.h"

namespace koru {

// The report of `result` as one self-contained HTML page: the sections of the
// text report in the same order, language and figures, drawn as bars and
// cards with inline CSS and SVG only (no script, no external resource).
// Only the package section looks at the running system, under
// /persistent/ostree/data.
std::string render_html_report(const ScanResult& result, ReportLanguage language);

// As above, reading the data deployments under `deployment_base` instead,
// and showing `tree_depth` levels of the document's tree below each root.
std::string render_html_report(const ScanResult& result, ReportLanguage language,
                               std::string_view deployment_base,
                               std::size_t tree_depth = kDefaultTreeDepth);

// The HTML page of already built report content.
std::string render_html_page(const ReportContent& content);

// The CSS class of a recommendation card of `level` as the document writes
// it: "level-safe", "level-confirm" or "level-deny", and "level-other" for
// any other text.
std::string_view recommendation_level_class(std::string_view level);

}  // namespace koru
