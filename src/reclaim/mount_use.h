#pragma once

#include <string_view>
#include <vector>

#include "scanner/mount_table.h"

namespace koru {

// True when the directory `path` on device `dev_id`, or a directory below it,
// is mounted somewhere outside `path` itself according to `mounts` (a bind
// mount: same device, mount root inside the directory's path within its file
// system). Mounts of overlay file systems name their layers only in their
// options, which the mount table does not keep, so they are not seen here.
bool mounted_elsewhere(const std::vector<MountEntry>& mounts, std::string_view path,
                       std::string_view dev_id);

}  // namespace koru
