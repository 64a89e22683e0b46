#include "reclaim/mount_use.h"

#include <string>

#include "scanner/path.h"

namespace koru {

bool mounted_elsewhere(const std::vector<MountEntry>& mounts, std::string_view path,
                       std::string_view dev_id) {
  const std::string target = normalize_path(path);
  // The mount through which `path` is reached: the longest mount point above
  // it on its device, the latest one when several are stacked.
  const MountEntry* holder = nullptr;
  std::string holder_point;
  for (const MountEntry& entry : mounts) {
    if (entry.dev_id != dev_id) {
      continue;
    }
    std::string point = normalize_path(entry.mount_point);
    if (normalized_path_within(target, point) &&
        (holder == nullptr || point.size() >= holder_point.size())) {
      holder = &entry;
      holder_point = std::move(point);
    }
  }
  if (holder == nullptr) {
    return false;
  }
  const std::string_view below =
      std::string_view(target).substr(holder_point == "/" ? 0 : holder_point.size());
  const std::string inside = normalize_path(holder->root + "/" + std::string(below));
  for (const MountEntry& entry : mounts) {
    if (&entry == holder || entry.dev_id != dev_id) {
      continue;
    }
    // A mount at or below the directory is part of it, not a use of it.
    if (path_within(entry.mount_point, target)) {
      continue;
    }
    if (path_within(entry.root, inside)) {
      return true;
    }
  }
  return false;
}

}  // namespace koru
