#pragma once

#include <string>

#include "reclaim/reclaim_unit.h"
#include "report/report_language.h"

namespace koru {

// The plain-text answer of `reclaim`: one line per unit in result order with
// its marks, what ostree knows about a system deployment, and lines for what
// its walk left out; the units left out, the repository, the total (or why
// there is none) and how the system gives the space back. Names are escaped
// (see escaped_text). Without a sysroot and without units, one line says so.
// It names no command that deletes files.
std::string render_reclaim_text(const ReclaimResult& result, ReportLanguage language);

}  // namespace koru
