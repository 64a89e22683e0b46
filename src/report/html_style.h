#pragma once

#include <string>

#include "report/report_content.h"

namespace koru {

// The style sheet of the page of `content`: the rules every page has, then
// those of the sections `content` holds (the tree, the gap, the answer).
std::string html_style(const ReportContent& content);

}  // namespace koru
