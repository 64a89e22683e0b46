#include "browse/listing.h"

#include <algorithm>

namespace koru {
namespace {

// A sort key held beside the node, so that sorting moves 16 bytes and never
// follows a node for the common case of sizes and counts.
struct Keyed {
  std::uint64_t key;
  NodeId id;
};

}  // namespace

std::vector<NodeId> list_directory(const TreeModel& model, NodeId dir, SortOrder order,
                                   SizeKind kind) {
  std::vector<NodeId> ids;
  for (NodeId at = model.node(dir).first_child; at != kNoNode; at = model.node(at).next_sibling) {
    ids.push_back(at);
  }
  const auto by_name = [&model](NodeId a, NodeId b) {
    const std::string_view left = model.name(a);
    const std::string_view right = model.name(b);
    return left != right ? left < right : a < b;
  };
  if (order.key == SortKey::name) {
    std::sort(ids.begin(), ids.end(), by_name);
  } else {
    std::vector<Keyed> keyed;
    keyed.reserve(ids.size());
    for (const NodeId id : ids) {
      const Node& node = model.node(id);
      keyed.push_back({order.key == SortKey::size ? size_of(node, kind) : node.files, id});
    }
    std::sort(keyed.begin(), keyed.end(), [&by_name](const Keyed& a, const Keyed& b) {
      return a.key != b.key ? a.key > b.key : by_name(a.id, b.id);
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) {
      ids[i] = keyed[i].id;
    }
  }
  if (order.reversed) {
    std::reverse(ids.begin(), ids.end());
  }
  return ids;
}

}  // namespace koru
