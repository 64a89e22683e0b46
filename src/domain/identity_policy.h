#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "domain/mount_table.h"

namespace koru {

// Decides which regular files the parallel walk must keep, with their place
// in walk order, until a root is settled, so that each is charged at the name
// the sequential walk meets first. In a tree that does not change, a file is
// met a second time only through a second name (a link count above 1) or when
// the directory holding it, or the file itself, is met twice: through two
// mounts of its device that show overlapping parts of it, or through
// overlapping scan roots. A device on which the scan roots reach no part
// twice is "single-path": its files with one link are charged at once (the
// visited set still catches one shown twice by a tree moving under the walk).
// Every other device, and every device the mount table does not know, is
// treated as if anything on it could be met twice.
class IdentityPolicy {
 public:
  // Everything needs an identity: the policy of a walk without mount facts.
  IdentityPolicy() = default;

  // The policy for walking `real_roots` (scan roots with every symbolic link
  // resolved, normalized; an empty text for a root that could not be
  // resolved) under mount table `mounts`. `root_devices`, when given, holds
  // the device of each real root (nullopt where unknown): a root whose own
  // mount is missing from the table (a scan chrooted into a directory that
  // is no mount point) may reach its device by ways the table does not show.
  IdentityPolicy(const std::vector<MountEntry>& mounts, const std::vector<std::string>& real_roots,
                 const std::vector<std::optional<dev_t>>& root_devices = {});

  // True when a regular file on `dev` with `links` names may be met again.
  bool needs_identity(dev_t dev, nlink_t links) const {
    return links > 1 || !m_single_path.contains(dev);
  }

 private:
  absl::flat_hash_set<dev_t> m_single_path;
};

// The scan roots with symbolic links resolved, for IdentityPolicy: the
// normalized real path of each, or an empty text where it cannot be resolved.
std::vector<std::string> resolve_real_roots(const std::vector<std::string>& roots);

// The device of each path, or nullopt where it cannot be read.
std::vector<std::optional<dev_t>> path_devices(const std::vector<std::string>& paths);

}  // namespace koru
