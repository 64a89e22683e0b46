#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/scan_result.h"

namespace koru {

// The `meta` key that holds the cut of the tree, in MiB.
inline constexpr std::string_view kTreeMinMibKey = "tree_min_mib";

// The largest cut in MiB whose byte count fits 64 bits.
inline constexpr std::uint64_t kTreeMinMibMax = UINT64_MAX / 1048576;

// The deepest level below a root that a document can hold: a node at depth d
// opens its object at nesting 3 + 2d and its large files at 5 + 2d, and the
// document reader refuses nesting beyond 127.
inline constexpr std::size_t kTreeDepthLimit = 61;

// Folds every directory deeper than `depth_limit` below its root into its
// ancestor at that depth. The ancestor's figures already count everything
// below it, so only the deeper nodes go; the tree stays valid.
void limit_tree_depth(std::vector<TreeDir>& roots, std::size_t depth_limit = kTreeDepthLimit);

// Makes one entry of the entries of a list that share a name (roots by their
// path), at every level: their figures are added and their entries joined.
// Raw names that differ only in bytes that are not UTF-8 share their display
// text, and the document reader refuses a name given twice in one list.
// Leaves the lists out of tree order; sort_tree restores it.
void merge_same_names(std::vector<TreeDir>& roots);

// Puts the `dirs` and `large_files` of every node in tree order
// (tree_order_less), the order the document reader requires; sorting by the
// raw names could differ once invalid UTF-8 has been replaced.
void sort_tree(std::vector<TreeDir>& roots);

// The full path of the entry `name` inside the directory `parent`.
std::string tree_child_path(std::string_view parent, std::string_view name);

// The cut of the tree in bytes, from `meta.tree_min_mib` when that is an
// integer from 1 to kTreeMinMibMax.
std::optional<std::uint64_t> tree_cut_bytes(const Meta& meta);

// Whether `a` comes before `b` in the order of `dirs` and `large_files`:
// physical bytes, largest first, then the name byte by byte.
template <typename Node>
bool tree_order_less(const Node& a, const Node& b) {
  if (a.physical_bytes != b.physical_bytes) {
    return a.physical_bytes > b.physical_bytes;
  }
  return a.name < b.name;
}

}  // namespace koru
