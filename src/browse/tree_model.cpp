/*
 * Answers read-only questions about a tree of nodes that refer to each other by id. Parent links
 * lead upward, first_child and next_sibling lead down and across, and kNoNode ends each chain.
 * Names and devices sit in tables beside the nodes, which hold only references into them.
 */
#include "browse/tree_model.h"

#include <algorithm>

namespace koru {

TreeModel::TreeModel() = default;
TreeModel::TreeModel(TreeModel&&) noexcept = default;
TreeModel& TreeModel::operator=(TreeModel&&) noexcept = default;
TreeModel::~TreeModel() = default;

std::string_view TreeModel::name(NodeId id) const {
  const Node& entry = node(id);
  // The quotient picks the block, the remainder the offset in it; a name must lie within one
  // block, since the view is contiguous.
  const char* block = m_name_blocks[entry.name_ref / kNameBlockBytes].get();
  return {block + entry.name_ref % kNameBlockBytes, entry.name_length};
}

std::string TreeModel::path(NodeId id) const {
  std::vector<NodeId> chain;
  for (NodeId at = id; at != kNoNode; at = node(at).parent) {
    chain.push_back(at);
  }
  std::string text;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // No second slash after a root that ends in one: "/" and "usr" give "/usr".
    if (it != chain.rbegin() && (text.empty() || text.back() != '/')) {
      text += '/';
    }
    text += name(*it);
  }
  return text;
}

std::uint64_t TreeModel::device_number(NodeId id) const {
  return m_devices[node(id).device].number;
}

std::string_view TreeModel::device_mount(NodeId id) const {
  return m_devices[node(id).device].mount;
}

// A regular file not counted elsewhere is its own answer; otherwise this costs a pass over all
// nodes.
NodeId TreeModel::charged_link(NodeId id) const {
  const Node& wanted = node(id);
  if (!wanted.is(kNodeCountedElsewhere)) {
    return wanted.is(kNodeRegular) ? id : kNoNode;
  }
  for (NodeId at = 0; at < m_size; ++at) {
    // Inode numbers are unique only within a device, so both must match.
    const Node& candidate = node(at);
    if (candidate.ino == wanted.ino && candidate.device == wanted.device &&
        candidate.is(kNodeRegular) && !candidate.is(kNodeCountedElsewhere)) {
      return at;
    }
  }
  return kNoNode;
}

NodeId TreeModel::scan_root_of(NodeId id) const {
  for (NodeId at = id; at != kNoNode; at = node(at).parent) {
    if (node(at).is(kNodeScanRoot)) {
      return at;
    }
  }
  return kNoNode;
}

std::uint64_t TreeModel::unreadable_directories(NodeId id) const {
  std::uint64_t count = 0;
  std::vector<NodeId> pending{id};
  while (!pending.empty()) {
    const Node& at = node(pending.back());
    pending.pop_back();
    if (at.is(kNodeDirectory) && at.is(kNodeReadError)) {
      ++count;
    }
    // Without this mark nothing below needs a visit, so whole subtrees are skipped.
    if (!at.has(kMarkUnreadableBelow)) {
      continue;
    }
    for (NodeId child = at.first_child; child != kNoNode; child = node(child).next_sibling) {
      const Node& entry = node(child);
      if (entry.is(kNodeReadError) || entry.has(kMarkUnreadableBelow)) {
        pending.push_back(child);
      }
    }
  }
  return count;
}

std::size_t TreeModel::memory_bytes() const {
  // Blocks count in full, however few nodes or names they hold.
  std::size_t bytes =
      m_blocks.size() * (sizeof(Node) << kBlockBits) + m_name_blocks.size() * kNameBlockBytes +
      m_blocks.capacity() * sizeof(m_blocks[0]) +
      m_name_blocks.capacity() * sizeof(m_name_blocks[0]) + m_devices.capacity() * sizeof(Device);
  for (const Device& device : m_devices) {
    bytes += device.mount.capacity();
  }
  return bytes;
}

}  // namespace koru
