#pragma once

#include "browse/tree_model.h"
#include "report/report_language.h"
#include "util/result.h"

namespace koru {

// Browses `model` on the terminal in `language` until the user quits (q or
// Ctrl-C). Fails, with the terminal given back as it was, when standard
// output is not a terminal or SIGTERM, SIGHUP or SIGQUIT arrive.
Result<void> run_browser(const TreeModel& model, ReportLanguage language);

}  // namespace koru
