/*
 * Turns entries handed over parent first into the flat tables of a TreeModel, then sums the
 * totals. Each entry passes through append, which stores its name and node and links it to its
 * parent; sizes are not added up until finish walks the nodes once from last to first. The first
 * failure is kept in m_failure: later additions return kNoNode and finish returns that error.
 * finish moves the model out, which ends the builder's use.
 */
#include "browse/model_builder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "util/saturating.h"

namespace koru {
namespace {

// Compares before adding, as the sum itself would wrap: with b = 10 the limit is 4294967285, so an
// a of 4294967290 gives UINT32_MAX instead of 4.
std::uint32_t saturating_sum32(std::uint32_t a, std::uint32_t b) {
  return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

std::uint8_t flags_of(const EntryInfo& info, bool charged) {
  std::uint8_t flags = 0;
  if (info.kind == EntryKind::directory) {
    flags |= kNodeDirectory;
  } else if (info.kind == EntryKind::regular && info.excluded == Exclusion::none) {
    // An entry left out of the walk is listed, never counted as a file.
    flags |= kNodeRegular;
    // `charged` matters only here: for directories, special files and excluded entries it has no
    // effect.
    if (!charged) {
      flags |= kNodeCountedElsewhere;
    }
  }
  if (info.hard_linked()) {
    flags |= kNodeHardLink;
  }
  if (info.read_error) {
    flags |= kNodeReadError;
  }
  if (info.excluded == Exclusion::other_filesystem) {
    flags |= kNodeOtherFilesystem;
  } else if (info.excluded != Exclusion::none) {
    flags |= kNodeExcluded;
  }
  return flags;
}

}  // namespace

ModelBuilder::ModelBuilder() {
  // Device number 0 takes index 0, so that m_last_device, which starts at 0, names a real slot on
  // the first call of device_index.
  m_model.m_devices.push_back(TreeModel::Device{});
  m_device_indexes.emplace(0, 0);
}

std::uint32_t ModelBuilder::device_index(std::uint64_t dev) {
  std::vector<TreeModel::Device>& devices = m_model.m_devices;
  if (devices[m_last_device].number == dev) {
    return m_last_device;
  }
  // Entries come in long runs from one device, but a file may give each
  // entry a device of its own.
  const auto [slot, added] =
      m_device_indexes.try_emplace(dev, static_cast<std::uint32_t>(devices.size()));
  // The index offered to try_emplace was the table's size before this push, so it is the very
  // place the new device gets; map and table must grow together.
  if (added) {
    devices.push_back(TreeModel::Device{dev, {}});
  }
  m_last_device = slot->second;
  return m_last_device;
}

NodeId ModelBuilder::append(NodeId parent, const EntryInfo& info, bool charged) {
  if (m_failure) {
    return kNoNode;
  }
  if (info.name.size() > std::numeric_limits<std::uint16_t>::max()) {
    m_failure = make_error("a name is longer than 65535 bytes");
    return kNoNode;
  }
  // kNoNode stands for the absence of a node, so no id may reach it.
  if (m_model.m_size >= kNoNode - 1) {
    m_failure = make_error("the tree has more entries than the browser can hold");
    return kNoNode;
  }
  const auto id = static_cast<NodeId>(m_model.m_size);
  if ((id & TreeModel::kBlockMask) == 0) {
    m_model.m_blocks.emplace_back(new Node[std::size_t{1} << TreeModel::kBlockBits]);
  }
  // A name never straddles two blocks: when it does not fit, the rest of the block stays unused
  // and a new one begins. A block must therefore hold at least 65535 bytes, the longest name let
  // through above.
  if (m_model.m_name_blocks.empty() ||
      m_model.m_name_used + info.name.size() > TreeModel::kNameBlockBytes) {
    m_model.m_name_blocks.emplace_back(new char[TreeModel::kNameBlockBytes]);
    m_model.m_name_used = 0;
  }
  char* names = m_model.m_name_blocks.back().get();
  if (!info.name.empty()) {
    std::memcpy(names + m_model.m_name_used, info.name.data(), info.name.size());
  }
  Node& node = m_model.mutable_node(id);
  node = Node{};
  // A position across all name blocks laid end to end: offset 40 in the block of index 2 is 2 *
  // kNameBlockBytes + 40. It is taken before m_name_used moves on.
  node.name_ref =
      (m_model.m_name_blocks.size() - 1) * TreeModel::kNameBlockBytes + m_model.m_name_used;
  node.name_length = static_cast<std::uint16_t>(info.name.size());
  m_model.m_name_used += info.name.size();
  // A directory starts with zero sizes, since finish adds its entries into these same fields.
  if (info.kind != EntryKind::directory) {
    node.physical = info.dsize;
    node.logical = info.asize;
  }
  node.ino = info.ino;
  node.mtime = static_cast<std::uint32_t>(std::min<std::uint64_t>(info.mtime, UINT32_MAX));
  // A directory keeps its own blocks where a file keeps its links.
  const std::uint64_t links =
      info.kind == EntryKind::directory ? info.dsize / 512 + (info.dsize % 512 != 0) : info.nlink;
  // Blocks of 512 bytes, rounded up: a directory of 4096 bytes keeps 8, one of 4097 keeps 9.
  node.nlink = static_cast<std::uint32_t>(std::min<std::uint64_t>(links, UINT32_MAX));
  node.device = device_index(info.dev);
  node.flags = flags_of(info, charged);
  node.parent = parent;
  if (parent != kNoNode) {
    Node& owner = m_model.mutable_node(parent);
    // Linking at the head needs no search for the last sibling, and leaves the entries listed in
    // the reverse of the order they were added.
    node.next_sibling = owner.first_child;
    owner.first_child = id;
  }
  ++m_model.m_size;
  return id;
}

NodeId ModelBuilder::add_top(const EntryInfo& info) {
  if (m_model.m_size != 0 && !m_failure) {
    m_failure = make_error("the tree has one top only");
  }
  return append(kNoNode, info, true);
}

NodeId ModelBuilder::add(NodeId parent, const EntryInfo& info, bool charged) {
  if (!m_failure && (parent >= m_model.m_size || !m_model.node(parent).is(kNodeDirectory))) {
    m_failure = make_error("an entry was added to something that is not a directory");
  }
  return append(parent, info, charged);
}

void ModelBuilder::mark_scan_root(NodeId id) {
  if (id < m_model.m_size) {
    m_model.mutable_node(id).flags |= kNodeScanRoot;
  }
}

void ModelBuilder::set_device_mount(std::uint64_t dev, std::string mount) {
  m_model.m_devices[device_index(dev)].mount = std::move(mount);
}

Result<TreeModel> ModelBuilder::finish() {
  if (m_failure) {
    return *m_failure;
  }
  if (m_model.m_size == 0) {
    return make_error("the tree is empty");
  }
  // A tree that is one file holds that file.
  Node& top = m_model.mutable_node(0);
  if (top.is(kNodeRegular)) {
    top.files = 1;
  }
  // Every parent was added before its entries, so one pass from the last
  // node to the first sums each subtree before its parent is reached.
  for (NodeId id = static_cast<NodeId>(m_model.m_size - 1); id > 0; --id) {
    const Node& node = m_model.node(id);
    if (node.parent == kNoNode) {
      continue;
    }
    Node& owner = m_model.mutable_node(node.parent);
    owner.mtime = std::max(owner.mtime, node.mtime);
    // The mark climbs from an unreadable directory to each directory above it; a file that could
    // not be read does not set it.
    if ((node.is(kNodeDirectory) && node.is(kNodeReadError)) || node.has(kMarkUnreadableBelow)) {
      owner.marks |= kMarkUnreadableBelow;
    }
    // Only directories pass nlink up, because theirs counts blocks; a file's link count must not
    // mix in.
    if (node.is(kNodeDirectory)) {
      owner.nlink = saturating_sum32(owner.nlink, node.nlink);
      owner.physical = saturating_add(owner.physical, node.physical);
      owner.logical = saturating_add(owner.logical, node.logical);
      owner.files = saturating_sum32(owner.files, node.files);
    } else if (node.is(kNodeRegular) && !node.is(kNodeCountedElsewhere)) {
      owner.physical = saturating_add(owner.physical, node.physical);
      owner.logical = saturating_add(owner.logical, node.logical);
      owner.files = saturating_sum32(owner.files, 1);
    }
  }
  return std::move(m_model);
}

}  // namespace koru
