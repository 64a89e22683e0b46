#include "domain/identity_policy.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>

#include "domain/scan_roots.h"
#include "util/path.h"

namespace koru {
namespace {

// This abseil build has its own string_view type; its hash tables look up by it.
absl::string_view as_absl(std::string_view text) {
  return absl::string_view(text.data(), text.size());
}

// Stacking file systems show files of other devices under their own mount,
// with the other device's number: the mount table cannot tell what they reach.
bool is_stacking(std::string_view fstype) {
  return fstype == "overlay" || fstype == "aufs" || fstype == "unionfs";
}

std::optional<dev_t> device_number(std::string_view dev_id) {
  const std::size_t colon = dev_id.find(':');
  unsigned int major_number = 0;
  unsigned int minor_number = 0;
  if (colon == std::string_view::npos ||
      std::from_chars(dev_id.data(), dev_id.data() + colon, major_number).ec != std::errc{} ||
      std::from_chars(dev_id.data() + colon + 1, dev_id.data() + dev_id.size(), minor_number).ec !=
          std::errc{}) {
    return std::nullopt;
  }
  return makedev(major_number, minor_number);
}

// `path` (normalized, within `base`) below `base`, appended to `target`.
std::string rebase(std::string_view path, std::string_view base, std::string_view target) {
  std::string_view rest = path.substr(base == "/" ? 0 : base.size());
  std::string result(target);
  if (result == "/" && !rest.empty()) {
    result.clear();
  }
  result.append(rest);
  return result.empty() ? std::string("/") : result;
}

// Each normalized path and its ancestors, "/" included, shortest first.
template <typename Visit>
void for_each_ancestor(std::string_view path, Visit visit) {
  visit(std::string_view("/"));
  for (std::size_t slash = path.find('/', 1); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    visit(path.substr(0, slash));
  }
  if (path != "/") {
    visit(path);
  }
}

// True when two of the normalized paths are equal or one lies within another.
bool any_overlap(std::vector<std::string>& paths) {
  // Component order puts a path right before the paths within it, so checking
  // neighbours finds every overlap.
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      const auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
      return key(x) < key(y);
    });
  });
  for (std::size_t i = 1; i < paths.size(); ++i) {
    if (normalized_path_within(paths[i], paths[i - 1])) {
      return true;
    }
  }
  return false;
}

// The normalized path of the file open at `fd`, which is closed, as the
// kernel names it; empty when `fd` is -1 or the name is not known.
std::string handle_path(int fd) {
  if (fd < 0) {
    return {};
  }
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  ::close(fd);
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size() || target.front() != '/') {
    return {};
  }
  target.resize(static_cast<std::size_t>(length));
  return normalize_path(target);
}

}  // namespace

IdentityPolicy::IdentityPolicy(const std::vector<MountEntry>& mounts,
                               const std::vector<std::string>& real_roots,
                               const std::vector<std::optional<dev_t>>& root_devices) {
  for (const std::string& root : real_roots) {
    if (root.empty()) {
      return;  // a root whose place is unknown could overlap anything
    }
  }
  // Mount points and roots by text, to find in linear time which mounts a
  // walk enters (a mount point within a root) or starts in (a root within a
  // mount point).
  struct Mount {
    std::string point;
    std::string root;  // the part of the file system the mount shows
    dev_t dev;
    bool stacking;
  };
  std::vector<Mount> known;
  absl::flat_hash_set<dev_t> devices;
  absl::flat_hash_map<std::string, std::vector<std::size_t>> by_point;
  for (const MountEntry& entry : mounts) {
    const std::optional<dev_t> dev = device_number(entry.dev_id);
    if (!dev) {
      continue;
    }
    known.push_back({normalize_path(entry.mount_point), normalize_path(entry.root), *dev,
                     is_stacking(entry.fstype)});
    devices.insert(*dev);
    by_point[known.back().point].push_back(known.size() - 1);
  }
  absl::flat_hash_set<absl::string_view> root_set;
  for (const std::string& root : real_roots) {
    root_set.insert(as_absl(root));
  }

  // The parts of each device the walk reaches, in the device's own paths.
  absl::flat_hash_map<dev_t, std::vector<std::string>> reached;
  for (const std::string& root : real_roots) {
    for_each_ancestor(root, [&](std::string_view point) {
      const auto found = by_point.find(as_absl(point));
      if (found == by_point.end()) {
        return;
      }
      for (const std::size_t index : found->second) {
        const Mount& mount = known[index];
        reached[mount.dev].push_back(rebase(root, mount.point, mount.root));
      }
    });
  }
  for (const Mount& mount : known) {
    bool inside_root = false;
    for_each_ancestor(mount.point, [&](std::string_view ancestor) {
      // A mount point equal to a root was counted above.
      inside_root =
          inside_root || (ancestor != mount.point && root_set.contains(as_absl(ancestor)));
    });
    if (inside_root) {
      reached[mount.dev].push_back(mount.root);
    }
  }
  for (const Mount& mount : known) {
    if (mount.stacking && reached.contains(mount.dev)) {
      return;  // files of any device may show up again under the stack
    }
  }
  // A root shows its own device through the deepest mount above it; where
  // that mount is not the root's device, the table lacks the mount the walk
  // starts in, and what the root reaches of its device is unknown.
  absl::flat_hash_set<dev_t> unlisted;
  for (std::size_t i = 0; i < real_roots.size() && i < root_devices.size(); ++i) {
    if (!root_devices[i]) {
      continue;
    }
    std::optional<dev_t> deepest;
    for_each_ancestor(real_roots[i], [&](std::string_view point) {
      const auto found = by_point.find(as_absl(point));
      if (found != by_point.end()) {
        // The last mount made at a point is the one in view.
        deepest = known[found->second.back()].dev;
      }
    });
    if (deepest != root_devices[i]) {
      unlisted.insert(*root_devices[i]);
    }
  }
  for (const dev_t dev : devices) {
    auto found = reached.find(dev);
    if (!unlisted.contains(dev) && (found == reached.end() || !any_overlap(found->second))) {
      m_single_path.insert(dev);
    }
  }
}

std::vector<std::optional<dev_t>> path_devices(const std::vector<std::string>& paths) {
  std::vector<std::optional<dev_t>> devices;
  devices.reserve(paths.size());
  for (const std::string& path : paths) {
    struct stat metadata;
    if (!path.empty() && ::stat(path.c_str(), &metadata) == 0) {
      devices.emplace_back(metadata.st_dev);
    } else {
      devices.emplace_back();
    }
  }
  return devices;
}

std::vector<std::string> resolve_real_roots(const std::vector<std::string>& roots) {
  std::vector<std::string> resolved;
  resolved.reserve(roots.size());
  for (const std::string& root : roots) {
    if (!confining_home(root).empty()) {
      // realpath would follow a user's link wherever it leads; the handle
      // the walk itself would open names where the root really is.
      resolved.push_back(handle_path(open_scan_root(root)));
      continue;
    }
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(root.c_str(), nullptr),
                                                           &std::free);
    resolved.push_back(real ? normalize_path(real.get()) : std::string());
  }
  return resolved;
}

}  // namespace koru
