/*
 * Builds the whole answer in a fixed order: units are found, marked as in use and labelled, and
 * then one pass over their trees and the repository feeds a link tally. Which units are held back
 * depends on both the marks and the walk outcomes, so the tally is finished only after both are
 * known. The unit list, the walk results, the held flags and the figures share one index, so the
 * list must keep its order until the figures are copied out. Sorting therefore comes last.
 */
#include "reclaim/reclaim.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reclaim/boot_entries.h"
#include "reclaim/deployment_labels.h"
#include "reclaim/link_tally.h"
#include "reclaim/tree_link_source.h"
#include "reclaim/unit_finder.h"
#include "reclaim/unit_use.h"
#include "util/file_status.h"
#include "util/os_error.h"
#include "util/path.h"

namespace koru {
namespace {

// Every outcome but vanished maps to changed, so the caller has to rule out walked units first.
LeftOutReason left_out_reason(UnitOutcome outcome) {
  return outcome == UnitOutcome::vanished ? LeftOutReason::vanished : LeftOutReason::changed;
}

}  // namespace

Result<ReclaimResult> run_reclaim(const ReclaimLayout& layout) {
  struct stat root;
  if (::stat(layout.running_root.c_str(), &root) != 0) {
    // Saved at once, because building the message could overwrite errno.
    const int error = errno;
    return make_error("cannot read " + layout.running_root + ": " + os_error_text(error));
  }
  Result<std::vector<FoundUnit>> found = find_units(layout);
  if (!found) {
    return std::move(found).error();
  }
  std::vector<FoundUnit>& units = *found;

  ReclaimResult result;
  result.sysroot = layout.sysroot;
  result.sysroot_found = is_directory(layout.sysroot + "/ostree");

  Result<std::vector<MountEntry>> mounts = read_mount_table(layout.mountinfo);
  std::string mount_table_error;
  MountPointRule rule;
  // An unreadable mount table does not end the run: the rule then holds no mount points, a null
  // table goes to the marking step, and the error text travels along as the reason.
  if (mounts) {
    for (const MountEntry& entry : *mounts) {
      rule.mount_points.push_back(normalize_path(entry.mount_point));
    }
  } else {
    const Error& error = mounts.error();
    mount_table_error = "cannot read the mount table " + layout.mountinfo + ": " +
                        (error.cause.empty() ? error.message : error.cause);
  }
  result.use_unknown = mark_units_in_use(units, mounts ? &*mounts : nullptr,
                                         RootIdentity{static_cast<std::uint64_t>(root.st_dev),
                                                      static_cast<std::uint64_t>(root.st_ino)},
                                         mount_table_error);
  result.label_warnings = label_deployments(units, read_boot_entries(layout.boot_entries),
                                            layout.sysroot, layout.repository);

  const bool has_repository = is_directory(layout.repository);
  std::vector<UnitTarget> targets;
  for (const FoundUnit& unit : units) {
    targets.push_back(unit.target);
  }
  TreeLinkSource source(std::move(targets), has_repository ? layout.repository : std::string(),
                        std::move(rule));
  LinkTally tally(units.size());
  // The pass must end before the tally is finished, since the remaining names of an inode may turn
  // up in a later tree.
  source.for_each_link([&](const FoundLink& link) { tally.add(link); });

  // Units stay when in use (or perhaps in use), when they are (or may be) the
  // next boot's deployment (removing it is no cleanup), and when they were
  // not walked.
  std::vector<bool> held(units.size());
  bool complete = true;
  for (std::size_t index = 0; index < units.size(); ++index) {
    const ReclaimUnit& unit = units[index].unit;
    const UnitWalkResult& walked = source.unit_results()[index];
    // An unknown use or role holds a unit just as a known one does. Being the rollback deployment
    // does not: a walked rollback unit that is not in use stays removable.
    held[index] = unit.in_use != UseState::not_in_use || unit.deployment.next_boot ||
                  unit.deployment.role_unknown || walked.outcome != UnitOutcome::walked;
    // Gaps in held units count as well, because a name missed there can keep an inode out of the
    // exclusive figures.
    complete = complete && walked.outcome == UnitOutcome::walked && !walked.gaps.incomplete();
  }
  const LinkFigures figures = tally.finish(held);

  bool leaves_out_next_boot = false;
  bool leaves_out_unknown_roles = false;
  for (std::size_t index = 0; index < units.size(); ++index) {
    ReclaimUnit& unit = units[index].unit;
    const UnitWalkResult& walked = source.unit_results()[index];
    if (walked.outcome != UnitOutcome::walked) {
      result.left_out.push_back(
          LeftOutUnit{unit.kind, std::move(unit.path), left_out_reason(walked.outcome)});
      continue;
    }
    unit.files = figures.units[index].files;
    unit.directories = figures.units[index].directories;
    unit.referenced = figures.units[index].referenced;
    unit.exclusive = figures.units[index].exclusive;
    unit.gaps = walked.gaps;
    // Only walked units that are not in use set these flags. A next boot deployment that is also
    // in use is already kept for that reason and raises neither.
    leaves_out_next_boot =
        leaves_out_next_boot || (unit.deployment.next_boot && unit.in_use == UseState::not_in_use);
    leaves_out_unknown_roles = leaves_out_unknown_roles || (unit.deployment.role_unknown &&
                                                            unit.in_use == UseState::not_in_use);
    // The unit is moved away here, so everything read from it has to come earlier in the loop.
    result.units.push_back(std::move(unit));
  }
  sort_units(result.units);
  if (has_repository) {
    result.repository =
        ReclaimRepository{layout.repository, figures.repository_files, source.repository_gaps()};
    complete = complete && !source.repository_gaps().incomplete();
  }
  // Without knowing what is in use, the removable sum could include units that must stay, so the
  // total remains absent.
  if (result.use_unknown.empty()) {
    result.total = ReclaimTotal{figures.removable, figures.removable_units, complete,
                                leaves_out_next_boot, leaves_out_unknown_roles};
  }
  return result;
}

}  // namespace koru
