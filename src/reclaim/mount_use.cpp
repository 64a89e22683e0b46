/*
 * Answers from a mount table whether a directory is in use through other mounts or as an overlay
 * layer. One directory can be visible under several mount points, so comparing visible paths is
 * not enough. holding_mount picks the mount that shows a path, and inside rewrites the path as
 * seen from the root of that mount's file system. Two such rewritten paths on the same device can
 * be compared directly.
 */
#include "reclaim/mount_use.h"

#include <string>

#include "reclaim/overlay_layers.h"
#include "util/path.h"

namespace koru {
namespace {

constexpr std::string_view kOverlay = "overlay";

// The mount through which the normalized `target` is reached among the
// mounts of device `dev_id` (any device when empty), and its normalized
// mount point.
const MountEntry* holding_mount(const std::vector<MountEntry>& mounts, const std::string& target,
                                std::string_view dev_id, std::string& holder_point) {
  const MountEntry* holder = nullptr;
  for (const MountEntry& entry : mounts) {
    if (!dev_id.empty() && entry.dev_id != dev_id) {
      continue;
    }
    std::string point = normalize_path(entry.mount_point);
    // The longest mount point wins, and on equal length the later entry, since a later mount
    // covers an earlier one at the same place. For "/var/lib/a", "/var" beats "/".
    if (normalized_path_within(target, point) &&
        (holder == nullptr || point.size() >= holder_point.size())) {
      holder = &entry;
      holder_point = std::move(point);
    }
  }
  return holder;
}

// The path inside the holder's file system of the normalized `target`.
std::string inside(const MountEntry& holder, const std::string& holder_point,
                   const std::string& target) {
  // For root "/d", mount point "/mnt" and target "/mnt/a" this leaves "/a", and the result is
  // "/d/a".
  const std::string_view below =
      std::string_view(target).substr(holder_point == "/" ? 0 : holder_point.size());
  return normalize_path(holder.root + "/" + std::string(below));
}

std::vector<std::string> all_layers(const MountEntry& entry) {
  OverlayLayers layers = overlay_layers(entry.super_options);
  std::vector<std::string> all = std::move(layers.lower);
  for (std::string* named : {&layers.upper, &layers.work}) {
    // An unnamed upper or work directory must be left out, or overlay_with_relative_layer would
    // take the empty string for a relative path.
    if (!named->empty()) {
      all.push_back(std::move(*named));
    }
  }
  return all;
}

}  // namespace

std::optional<std::string> path_in_file_system(const std::vector<MountEntry>& mounts,
                                               std::string_view path, std::string_view dev_id) {
  const std::string target = normalize_path(path);
  std::string point;
  const MountEntry* holder = holding_mount(mounts, target, dev_id, point);
  if (holder == nullptr) {
    return std::nullopt;
  }
  return inside(*holder, point, target);
}

bool mounted_elsewhere(const std::vector<MountEntry>& mounts, std::string_view path,
                       std::string_view dev_id) {
  const std::string target = normalize_path(path);
  std::string holder_point;
  const MountEntry* holder = holding_mount(mounts, target, dev_id, holder_point);
  if (holder == nullptr) {
    return false;
  }
  const std::string within = inside(*holder, holder_point, target);
  for (const MountEntry& entry : mounts) {
    if (&entry == holder || entry.dev_id != dev_id) {
      continue;
    }
    // A mount at or below the directory is part of it, not a use of it.
    if (path_within(entry.mount_point, target)) {
      continue;
    }
    // With the directory at "/d/1" in its file system, a mount whose root is "/d/1/usr" counts,
    // but one whose root is "/d" does not.
    if (path_within(entry.root, within)) {
      return true;
    }
  }
  return false;
}

bool layer_within(const std::vector<MountEntry>& mounts, std::string_view layer,
                  std::string_view path, std::string_view dev_id) {
  if (path_within(layer, path)) {
    return true;
  }
  // The layer may be named through another mount of the unit's file system
  // (a bind mount of a deployment, say).
  const std::string target = normalize_path(layer);
  std::string point;
  // The search covers every device, and the device is compared afterwards. Filtering by dev_id
  // here could pick a mount that another file system hides at this path.
  const MountEntry* holder = holding_mount(mounts, target, {}, point);
  if (holder == nullptr || holder->dev_id != dev_id) {
    return false;
  }
  const std::optional<std::string> unit = path_in_file_system(mounts, path, dev_id);
  // Both paths are now inside the same file system: with root "/d/1" mounted at "/mnt", the layer
  // "/mnt/usr" becomes "/d/1/usr", which lies in the unit "/d/1".
  return unit && path_within(inside(*holder, point, target), *unit);
}

bool used_by_overlay(const std::vector<MountEntry>& mounts, std::string_view path,
                     std::string_view dev_id) {
  for (const MountEntry& entry : mounts) {
    if (entry.fstype != kOverlay) {
      continue;
    }
    for (const std::string& layer : all_layers(entry)) {
      // Relative layers cannot be placed and are passed over, so a false result does not cover
      // them; overlay_with_relative_layer reports them.
      if (layer.starts_with('/') && layer_within(mounts, layer, path, dev_id)) {
        return true;
      }
    }
  }
  return false;
}

std::optional<std::string> overlay_with_relative_layer(const std::vector<MountEntry>& mounts) {
  for (const MountEntry& entry : mounts) {
    if (entry.fstype != kOverlay) {
      continue;
    }
    for (const std::string& layer : all_layers(entry)) {
      if (!layer.starts_with('/')) {
        return entry.mount_point;
      }
    }
  }
  return std::nullopt;
}

std::vector<std::string> root_overlay_lower_layers(const std::vector<MountEntry>& mounts) {
  const MountEntry* root = nullptr;
  for (const MountEntry& entry : mounts) {
    if (normalize_path(entry.mount_point) == "/") {
      // The loop runs on to the last match, because the latest mount at "/" is the one on top.
      root = &entry;
    }
  }
  if (root == nullptr || root->fstype != kOverlay) {
    return {};
  }
  return overlay_layers(root->super_options).lower;
}

}  // namespace koru
