#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "domain/charged_inodes.h"
#include "domain/mount_table.h"
#include "model/scan_result.h"
#include "scanner/non_regular_blocks.h"
#include "walk/tree_walker.h"

namespace koru {

// A mount of a device whose used space the roots left unexplained.
struct GapWalkTarget {
  dev_t dev = 0;
  std::string mount;  // normalized mount point
};

// What the walks of the parts no root covered found on one device.
struct DeviceGapWalk {
  std::uint64_t outside_roots = 0;      // physical bytes of regular files
  std::vector<TreeDir> outside_places;  // one node per walked mount, cut, sorted
  bool under_mount_points_checked = true;
  std::uint64_t under_mount_points = 0;
  std::vector<HiddenPlace> hidden_places;  // in mount table order
};

// The facts the walks need besides the walker's state.
struct GapWalkContext {
  const std::vector<MountEntry>* mounts = nullptr;  // the mount table
  const std::vector<std::string>* roots = nullptr;  // the normalized scan roots
  std::uint64_t tree_cut = 0;                       // bytes, for the places
};

// Walks, for every target, its mount as seen without submounts: a detached
// copy of the mount made with open_tree(2) (OPEN_TREE_CLONE, no
// AT_RECURSIVE; needs CAP_SYS_ADMIN), closed before returning. Directories
// that are scan roots, or mounts within them, are not entered again; files
// already in `charged` are not charged again, and every file charged here is
// added to it. The files beneath each directory over which something is
// mounted are counted per mount point. Where the copy is refused, the live
// mount is walked without leaving its device and the part under mount points
// is marked as not checked. Blocks of non-regular inodes go to `blocks`.
absl::flat_hash_map<dev_t, DeviceGapWalk> walk_gap_parts(TreeWalker& walker, ChargedInodes& charged,
                                                         NonRegularBlocks& blocks,
                                                         const std::vector<GapWalkTarget>& targets,
                                                         const GapWalkContext& context);

}  // namespace koru
