#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "domain/byte_counts.h"
#include "model/category.h"
#include "model/scan_result.h"
#include "scanner/gap_walks.h"

namespace koru {

// Bytes per category, indexed by category_index().
using CategoryBytes = std::array<ByteCounts, kCategoryCount>;

// What one walked root contributed; one per root, in walk order.
struct RootTally {
  std::string path;                     // the root path (raw bytes)
  Category category = Category::other;  // category of the root path itself
  ByteCounts bytes;                     // bytes charged under this root
  std::string mount;                    // mount of the first regular file met, empty if none
  std::uint64_t files = 0;              // regular files met, repeats included
  std::uint64_t elapsed_ms = 0;         // wall time of the root's walk
  std::uint64_t too_deep = 0;           // directories left out below the walk's depth limit
  std::optional<TreeDir> tree;          // the root's kept tree, when the scan keeps one
};

// Bytes of unclaimed files collected under one first-level directory key.
struct OtherDirTally {
  ByteCounts bytes;
  std::string mount;  // mount of the last file charged to the key
};

// All accumulators of one scan, from the first root until the document is built.
struct ScanTally {
  CategoryBytes category_totals{};
  // One entry per target partition, keyed by its mount text.
  std::map<std::string, CategoryBytes, std::less<>> partition_category_totals;
  std::vector<RootTally> roots;
  // Keyed by the directory key's display text (see other_dir_key).
  absl::flat_hash_map<std::string, OtherDirTally> other_dirs;
  std::uint64_t scanned_files = 0;
  // With ScanOptions::tree: one node per root in walk order, already cut,
  // sorted and with names converted for the document.
  std::vector<TreeDir> tree;
  // With ScanOptions::explain_gap: what the walks beyond the roots found on
  // each device with a gap, and the blocks of the non-regular inodes of
  // every walk, by device.
  absl::flat_hash_map<dev_t, DeviceGapWalk> gap_walks;
  absl::flat_hash_map<dev_t, std::uint64_t> non_regular_blocks;
};

}  // namespace koru
