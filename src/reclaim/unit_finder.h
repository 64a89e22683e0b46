#pragma once

#include <vector>

#include "reclaim/reclaim_layout.h"
#include "reclaim/reclaim_unit.h"
#include "util/result.h"

namespace koru {

// The name of the marker that sends a data deployment to cleanup.
inline constexpr std::string_view kPendingCleanFlag = "pending_clean_flag";

// The units of `layout`: every directory (not a link to one) directly inside
// a base, bases in the order system deployments, data deployments, layers,
// snapshots, and names in byte order within a base. A missing base adds
// nothing; a base that exists but cannot be listed is an error. A directory
// that is the same object as an earlier unit (a bind mount) is left out, so
// nothing is counted twice. Marks backups (layers named "*.bak") and units
// in use: the system deployment that is the running root, and a data
// deployment without a pending-clean marker that is mounted elsewhere (see
// mounted_elsewhere). Figures are left at zero.
Result<std::vector<ReclaimUnit>> find_units(const ReclaimLayout& layout);

}  // namespace koru
