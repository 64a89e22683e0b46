#pragma once

#include <string>
#include <vector>

#include "reclaim/boot_entries.h"
#include "reclaim/unit_finder.h"

namespace koru {

// Tells which system deployment among `units` is which, as ostree knows it:
// each boot loader entry of `entries` (in boot menu order) names its
// deployment by its "ostree=" argument, a path under `sysroot` that leads to
// the deployment's directory; the menu order gives the next boot's and the
// rollback deployment (see boot_roles), the booted marks having been set
// already. Each deployment's version and subject come from its commit object
// in `repository`.
void label_deployments(std::vector<FoundUnit>& units, const std::vector<BootEntry>& entries,
                       const std::string& sysroot, const std::string& repository);

}  // namespace koru
