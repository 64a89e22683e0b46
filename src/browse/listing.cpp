#include "browse/listing.h"

#include <algorithm>
#include <string_view>

namespace koru {
namespace {

// What the comparisons need, held beside the node: sorting then moves 24
// bytes at a time and never goes back to the nodes, which lie scattered
// over the whole model.
struct Sortable {
  std::uint64_t key;
  const char* name;
  std::uint32_t length;
  NodeId id;

  std::string_view name_view() const { return {name, length}; }
};

}  // namespace

std::vector<NodeId> list_directory(const TreeModel& model, NodeId dir, SortOrder order,
                                   SizeKind kind) {
  std::vector<Sortable> entries;
  for (NodeId at = model.node(dir).first_child; at != kNoNode; at = model.node(at).next_sibling) {
    const Node& node = model.node(at);
    const std::string_view name = model.name(at);
    const std::uint64_t key = order.key == SortKey::size    ? size_of(node, kind)
                              : order.key == SortKey::count ? node.files
                              : order.key == SortKey::mtime ? node.mtime
                                                            : 0;
    entries.push_back({key, name.data(), static_cast<std::uint32_t>(name.size()), at});
  }
  // Largest key first (names have none), then by name, then by node.
  std::sort(entries.begin(), entries.end(), [](const Sortable& a, const Sortable& b) {
    if (a.key != b.key) {
      return a.key > b.key;
    }
    const int names = a.name_view().compare(b.name_view());
    return names != 0 ? names < 0 : a.id < b.id;
  });
  std::vector<NodeId> ids(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ids[i] = entries[i].id;
  }
  if (order.reversed) {
    std::reverse(ids.begin(), ids.end());
  }
  return ids;
}

}  // namespace koru
