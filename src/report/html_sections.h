#pragma once

#include "report/html_markup.h"
#include "report/report_content.h"

namespace koru {

// The sections of the page's main part, in the order of the text report:
// the advice, partitions, categories, both directory lists, the tree, the
// gap, the packages and the recommendations, each only when it has a place.
void write_html_sections(HtmlMarkup& page, const ReportContent& content);

}  // namespace koru
