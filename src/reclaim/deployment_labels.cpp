/*
 * Gives system deployments their boot roles and the version and subject of their commits. Menu
 * entries are matched to units by directory identity, which yields a list of unit indexes in menu
 * order; boot_roles answers in positions of that list, which are then mapped back to units. The
 * units' booted marks and target device and inode numbers must be set before the call. A bad entry
 * or commit adds a warning and the work goes on.
 */
#include "reclaim/deployment_labels.h"

#include <sys/stat.h>

#include <optional>

#include "reclaim/commit_object.h"

namespace koru {
namespace {

// The system deployment among `units` that the directory at `path` is.
std::optional<std::size_t> deployment_at(const std::vector<FoundUnit>& units,
                                         const std::string& path) {
  // stat, not lstat: the argument leads through the /ostree/boot.N links.
  struct stat metadata;
  if (::stat(path.c_str(), &metadata) != 0 || !S_ISDIR(metadata.st_mode)) {
    return std::nullopt;
  }
  for (std::size_t index = 0; index < units.size(); ++index) {
    const FoundUnit& found = units[index];
    // Device and inode together identify the directory, so it does not matter how the path is
    // spelled or which links it passes.
    if (found.unit.kind == UnitKind::system_deployment &&
        found.target.dev == static_cast<std::uint64_t>(metadata.st_dev) &&
        found.target.ino == static_cast<std::uint64_t>(metadata.st_ino)) {
      return index;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<LabelWarning> label_deployments(std::vector<FoundUnit>& units, const BootMenu& menu,
                                            const std::string& sysroot,
                                            const std::string& repository) {
  std::vector<LabelWarning> warnings;
  bool roles_unknown = false;
  for (const IgnoredBootEntry& ignored : menu.ignored) {
    // One unreadable file is enough to lose the roles; a file that was read but has no argument
    // does not affect them.
    roles_unknown = roles_unknown || ignored.unreadable;
    warnings.push_back(LabelWarning{
        ignored.unreadable ? LabelProblem::entry_unreadable : LabelProblem::entry_ignored,
        ignored.path, "", ignored.reason});
  }
  // A sysroot of "/" becomes empty here, so "/ostree/boot.1/x" is not given a second leading
  // slash.
  const std::string root = sysroot.ends_with('/') ? sysroot.substr(0, sysroot.size() - 1) : sysroot;
  const std::string directory = menu.directory + (menu.directory.ends_with('/') ? "" : "/");
  // The deployments of the entries that lead to one, in menu order.
  std::vector<std::size_t> order;
  std::optional<std::size_t> booted;
  for (const BootEntry& entry : menu.entries) {
    const std::string path = entry.ostree_argument.starts_with('/')
                                 ? root + entry.ostree_argument
                                 : root + "/" + entry.ostree_argument;
    const std::optional<std::size_t> index = deployment_at(units, path);
    if (!index) {
      warnings.push_back(LabelWarning{LabelProblem::entry_unmatched, directory + entry.file_name,
                                      "", entry.ostree_argument});
      continue;
    }
    order.push_back(*index);
    if (!booted && units[*index].unit.deployment.booted) {
      // A position in order, not a unit index: with order {4, 2} and unit 4 booted this is 0, and
      // the rollback at position 1 is unit 2.
      booted = order.size() - 1;
    }
  }
  if (roles_unknown) {
    for (FoundUnit& found : units) {
      // The assignment also clears the flag on units of other kinds.
      found.unit.deployment.role_unknown = found.unit.kind == UnitKind::system_deployment;
    }
  } else {
    const BootRoles roles = boot_roles(order.size(), booted);
    if (roles.next_boot) {
      units[order[*roles.next_boot]].unit.deployment.next_boot = true;
    }
    if (roles.rollback) {
      units[order[*roles.rollback]].unit.deployment.rollback = true;
    }
  }
  for (FoundUnit& found : units) {
    DeploymentInfo& deployment = found.unit.deployment;
    if (found.unit.kind != UnitKind::system_deployment || deployment.commit.empty()) {
      continue;
    }
    std::string problem;
    if (std::optional<CommitInfo> commit =
            read_commit_object(repository, deployment.commit, &problem)) {
      deployment.version = std::move(commit->version);
      deployment.subject = std::move(commit->subject);
    } else {
      warnings.push_back(LabelWarning{LabelProblem::commit_unreadable, found.unit.path,
                                      deployment.commit, problem});
    }
  }
  return warnings;
}

}  // namespace koru
