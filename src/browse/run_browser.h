#pragma once

#include <functional>

#include "browse/tree_model.h"
#include "report/report_language.h"
#include "util/result.h"

namespace koru {

// Walks the directory `directory` of `model` again, for a refresh: the tree
// of that directory alone, its top the directory itself.
using Rewalk = std::function<Result<TreeModel>(const TreeModel& model, NodeId directory)>;

// Browses `model` on the terminal in `language` until the user quits (q or
// Ctrl-C). Fails, with the terminal given back as it was, when standard
// output is not a terminal or SIGTERM, SIGHUP or SIGQUIT arrive. With
// `rewalk`, the refresh key walks the directory shown again and every
// figure up to the top is summed anew; without, it says it cannot.
// With `colour`, bars and warning marks are coloured where the terminal can.
Result<void> run_browser(TreeModel model, ReportLanguage language, Rewalk rewalk = {},
                         bool colour = false);

}  // namespace koru
