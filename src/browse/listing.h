#pragma once

#include <vector>

#include "browse/tree_model.h"

namespace koru {

// The column a directory's entries are sorted by.
enum class SortKey { size, name, count, mtime };

// Which size is shown and sorted by: physical, logical, or physical with
// the blocks of the directories themselves counted as well, as du counts.
enum class SizeKind { physical, logical, physical_with_directories };

// A sort order: size, count and modification time largest (newest) first, name in byte order;
// reversed turns it round. Ties go by name, then by node.
struct SortOrder {
  SortKey key = SortKey::size;
  bool reversed = false;

  bool operator==(const SortOrder&) const = default;
};

// The size of `kind` of a node.
inline std::uint64_t size_of(const Node& node, SizeKind kind) {
  if (kind == SizeKind::physical_with_directories && node.is(kNodeDirectory)) {
    const std::uint64_t blocks = directory_bytes(node);
    return node.physical > UINT64_MAX - blocks ? UINT64_MAX : node.physical + blocks;
  }
  return kind == SizeKind::logical ? node.logical : node.physical;
}

// The entries of directory `dir` in `order`. Sorting happens here, when a
// directory is entered, and only for that directory.
std::vector<NodeId> list_directory(const TreeModel& model, NodeId dir, SortOrder order,
                                   SizeKind kind);

}  // namespace koru
