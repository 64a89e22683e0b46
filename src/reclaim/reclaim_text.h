#pragma once

#include <string>

#include "reclaim/reclaim_unit.h"
#include "report/report_language.h"

namespace koru {

// The plain-text answer of `reclaim`: one line per unit in result order, the
// repository, the total that removing every unit not in use would free, and
// how the system gives the space back. It names no command that deletes files.
std::string render_reclaim_text(const ReclaimResult& result, ReportLanguage language);

}  // namespace koru
