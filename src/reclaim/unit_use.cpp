/*
 * Decides for each unit whether it is in use, from the mount table and the identity of the running
 * root. Proof of use counts even when the table is incomplete; lack of proof means "not in use"
 * only if the returned reason is empty.
 */
#include "reclaim/unit_use.h"

#include <algorithm>

#include "domain/mount_index.h"
#include "reclaim/mount_use.h"

namespace koru {

std::string mark_units_in_use(std::vector<FoundUnit>& units, const std::vector<MountEntry>* mounts,
                              std::optional<RootIdentity> running_root,
                              const std::string& mount_table_error) {
  std::string unknown;
  if (mounts == nullptr) {
    // The text must not be empty when `mounts` is null, or units without proof of use would be
    // marked not in use.
    unknown = mount_table_error;
  } else if (std::optional<std::string> overlay = overlay_with_relative_layer(*mounts)) {
    unknown = "the overlay at " + *overlay + " names a layer by a relative path";
  }
  // Empty without a mount table, so the lambda below never dereferences a null `mounts`.
  const std::vector<std::string> root_lowers =
      mounts != nullptr ? root_overlay_lower_layers(*mounts) : std::vector<std::string>{};
  for (FoundUnit& found : units) {
    ReclaimUnit& unit = found.unit;
    const std::string dev_id = dev_id_text(static_cast<dev_t>(found.target.dev));
    if (unit.kind == UnitKind::system_deployment) {
      unit.deployment.booted =
          (running_root && *running_root == RootIdentity{found.target.dev, found.target.ino}) ||
          std::any_of(root_lowers.begin(), root_lowers.end(), [&](const std::string& layer) {
            return layer_within(*mounts, layer, unit.path, dev_id);
          });
    }
    // Tested first, so the marker wins even over a mount that is still there.
    if (unit.pending_clean) {
      unit.in_use = UseState::not_in_use;
    } else if (unit.deployment.booted ||
               (mounts != nullptr && (mounted_elsewhere(*mounts, unit.path, dev_id) ||
                                      used_by_overlay(*mounts, unit.path, dev_id)))) {
      unit.in_use = UseState::in_use;
    } else {
      unit.in_use = unknown.empty() ? UseState::not_in_use : UseState::unknown;
    }
  }
  return unknown;
}

}  // namespace koru
