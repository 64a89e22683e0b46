#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "model/scan_result.h"
#include "report/host_facts.h"
#include "report/report_content.h"
#include "report/report_language.h"

namespace koru {

// The report of `result` as one self-contained HTML page: the sections of the
// text report in the same order, language and figures, drawn as bars and
// cards with inline CSS and SVG only (no script, no external resource). The
// package section is worded from `facts`, and `tree_depth` levels of the
// document's tree are shown below each root.
std::string render_html_report(const ScanResult& result, ReportLanguage language,
                               const HostFacts& facts = {},
                               std::size_t tree_depth = kDefaultTreeDepth);

// The HTML page of already built report content.
std::string render_html_page(const ReportContent& content);

// The CSS class of a recommendation card of `level` as the document writes
// it: "level-safe", "level-confirm" or "level-deny", and "level-other" for
// any other text.
std::string_view recommendation_level_class(std::string_view level);

}  // namespace koru
