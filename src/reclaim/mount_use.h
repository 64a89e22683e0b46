#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/mount_table.h"

namespace koru {

// The path that `path` has inside its own file system (device `dev_id`),
// found through the mount that shows it: the longest mount point of that
// device above it, the latest one when several are stacked. Nullopt when no
// mount of the device holds it.
std::optional<std::string> path_in_file_system(const std::vector<MountEntry>& mounts,
                                               std::string_view path, std::string_view dev_id);

// True when the directory `path` on device `dev_id`, or a directory below it,
// is mounted somewhere outside `path` itself according to `mounts` (a bind
// mount: same device, mount root inside the directory's path within its file
// system).
bool mounted_elsewhere(const std::vector<MountEntry>& mounts, std::string_view path,
                       std::string_view dev_id);

// True when `layer`, a directory named by an overlay, is the directory `path`
// on device `dev_id` or lies below it: by its text, or, reached through
// another mount of the same file system, by its path inside that file system.
bool layer_within(const std::vector<MountEntry>& mounts, std::string_view layer,
                  std::string_view path, std::string_view dev_id);

// True when an overlay mount in `mounts` has a layer (lower, upper or work
// directory) that is the directory `path` on device `dev_id` or lies below it.
bool used_by_overlay(const std::vector<MountEntry>& mounts, std::string_view path,
                     std::string_view dev_id);

// The mount point of an overlay that names a layer by a relative path (which
// says nothing about where the layer is), or nullopt when none does.
std::optional<std::string> overlay_with_relative_layer(const std::vector<MountEntry>& mounts);

// The lower layers of the running root ("/") when it is an overlay.
std::vector<std::string> root_overlay_lower_layers(const std::vector<MountEntry>& mounts);

}  // namespace koru
