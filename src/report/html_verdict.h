#pragma once

#include "report/html_markup.h"
#include "report/report_content.h"

namespace koru {

// The head of the page, which opens with the answer: the fullest partition,
// the largest places and first steps when the content has an answer, what
// holds the most space, and what to do first.
void write_html_verdict(HtmlMarkup& page, const ReportContent& content);

}  // namespace koru
