#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/mount_table.h"
#include "reclaim/unit_finder.h"

namespace koru {

// The identity (device, inode) of the root the system runs from.
using RootIdentity = std::pair<std::uint64_t, std::uint64_t>;

// Marks which of `units` are in use, and which system deployment is booted.
//
// A system deployment is booted when it is the running root (`running_root`,
// the identity of "/") or a lower layer of the running root's overlay. A unit
// is in use when it is booted, bound elsewhere (see mounted_elsewhere), or a
// holds a layer of an overlay mount (see used_by_overlay) - except
// a data deployment with a pending-clean marker, which is on its way out.
// `mounts` is the mount table, or null when it could not be read: every unit
// not shown to be in use otherwise is then of unknown use, as it is when an
// overlay names a layer by a relative path. Returns why the use is unknown
// ("" when it is known).
std::string mark_units_in_use(std::vector<FoundUnit>& units, const std::vector<MountEntry>* mounts,
                              std::optional<RootIdentity> running_root,
                              const std::string& mount_table_error);

}  // namespace koru
