#pragma once

#include <string>
#include <vector>

#include "reclaim/boot_entries.h"
#include "reclaim/unit_finder.h"

namespace koru {

// Tells which system deployment among `units` is which, as ostree knows it:
// each boot loader entry of `menu` (in boot menu order) names its deployment
// by its "ostree=" argument, a path under `sysroot` that leads to the
// deployment's directory; the order of the entries that lead to a deployment
// gives the next boot's and the rollback deployment (see boot_roles), the
// booted marks having been set already. An entry that leads to no deployment
// is left out of that order; when an entry file could not be read at all,
// where it stands is unknown, and so is every deployment's role. Each
// deployment's version and subject come from its commit object in
// `repository`. Returns a warning for every entry ignored or left out and
// every commit that could not be read.
std::vector<LabelWarning> label_deployments(std::vector<FoundUnit>& units, const BootMenu& menu,
                                            const std::string& sysroot,
                                            const std::string& repository);

}  // namespace koru
