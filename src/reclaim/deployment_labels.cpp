/*
 * Marks the deployments that boot next and serve as rollback, then fills in versions and subjects
 * from the commits. Each boot entry is resolved to a directory and matched to a unit by device and
 * inode. The menu keeps one slot per entry, matched or not, because boot_roles answers in menu
 * positions and a left-out entry would shift them.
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
    if (found.unit.kind == UnitKind::system_deployment &&
        found.target.dev == static_cast<std::uint64_t>(metadata.st_dev) &&
        found.target.ino == static_cast<std::uint64_t>(metadata.st_ino)) {
      return index;
    }
  }
  return std::nullopt;
}

}  // namespace

void label_deployments(std::vector<FoundUnit>& units, const std::vector<BootEntry>& entries,
                       const std::string& sysroot, const std::string& repository) {
  std::vector<std::optional<std::size_t>> menu;
  std::optional<std::size_t> booted;
  for (const BootEntry& entry : entries) {
    // One trailing slash is dropped, so a sysroot of "/" becomes empty and an argument
    // "/ostree/boot.1/a" stays exactly that path.
    const std::string root =
        sysroot.ends_with('/') ? sysroot.substr(0, sysroot.size() - 1) : sysroot;
    const std::string path = entry.ostree_argument.starts_with('/')
                                 ? root + entry.ostree_argument
                                 : root + "/" + entry.ostree_argument;
    menu.push_back(deployment_at(units, path));
    if (!booted && menu.back() && units[*menu.back()].unit.deployment.booted) {
      booted = menu.size() - 1;
    }
  }
  const BootRoles roles = boot_roles(menu.size(), booted);
  // The role may fall on an entry that matched no unit; then no deployment gets the mark, rather
  // than the next one in the menu.
  if (roles.next_boot && menu[*roles.next_boot]) {
    units[*menu[*roles.next_boot]].unit.deployment.next_boot = true;
  }
  if (roles.rollback && menu[*roles.rollback]) {
    units[*menu[*roles.rollback]].unit.deployment.rollback = true;
  }
  for (FoundUnit& found : units) {
    DeploymentInfo& deployment = found.unit.deployment;
    if (found.unit.kind != UnitKind::system_deployment || deployment.commit.empty()) {
      continue;
    }
    // When the commit cannot be read, version and subject keep the values they had.
    if (std::optional<CommitInfo> commit = read_commit_object(repository, deployment.commit)) {
      deployment.version = std::move(commit->version);
      deployment.subject = std::move(commit->subject);
    }
  }
}

}  // namespace koru
