#pragma once

#include "reclaim/reclaim_layout.h"
#include "reclaim/reclaim_unit.h"
#include "util/result.h"

namespace koru {

// Finds the units of `layout`, walks them and the repository once, and
// returns what removing each one would free. Nothing is changed on disk.
Result<ReclaimResult> run_reclaim(const ReclaimLayout& layout = {});

}  // namespace koru
