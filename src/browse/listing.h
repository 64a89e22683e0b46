#pragma once

#include <vector>

#include "browse/tree_model.h"

namespace koru {

// The column a directory's entries are sorted by.
enum class SortKey { size, name, count, mtime };

// Which of the two sizes is shown and sorted by.
enum class SizeKind { physical, logical };

// A sort order: size, count and modification time largest (newest) first, name in byte order;
// reversed turns it round. Ties go by name, then by node.
struct SortOrder {
  SortKey key = SortKey::size;
  bool reversed = false;

  bool operator==(const SortOrder&) const = default;
};

// The size of `kind` of a node.
inline std::uint64_t size_of(const Node& node, SizeKind kind) {
  return kind == SizeKind::physical ? node.physical : node.logical;
}

// The entries of directory `dir` in `order`. Sorting happens here, when a
// directory is entered, and only for that directory.
std::vector<NodeId> list_directory(const TreeModel& model, NodeId dir, SortOrder order,
                                   SizeKind kind);

}  // namespace koru
