#pragma once

#include <string_view>
#include <vector>

#include "reclaim/reclaim_layout.h"
#include "reclaim/reclaim_unit.h"
#include "reclaim/tree_link_source.h"
#include "util/result.h"

namespace koru {

// The name of the marker that sends a data deployment to cleanup.
inline constexpr std::string_view kPendingCleanFlag = "pending_clean_flag";

// A unit as its listing showed it, with what the walk needs to find it again.
struct FoundUnit {
  ReclaimUnit unit;
  UnitTarget target;
};

// The units of `layout`: every directory (not a link to one) directly inside
// a base, bases in the order system deployments, data deployments, layers,
// snapshots, and names in byte order within a base. A missing base adds
// nothing; a base that exists but cannot be listed is an error. A directory
// that is the same object as an earlier unit (a bind mount) is left out, so
// nothing is counted twice. Marks backups (layers named "*.bak") and data
// deployments with a pending-clean marker; gives a system deployment its
// commit checksum (from its name "<checksum>.<serial>") and its ".origin"
// file as a companion. In-use marks and figures are left for later.
Result<std::vector<FoundUnit>> find_units(const ReclaimLayout& layout);

}  // namespace koru
