#pragma once

#include <cstdint>
#include <deque>

namespace koru {

// A directory's place in the depth-first order of one root's walk: the chain
// of listing positions from the root down to it. Nodes live in a DirectoryArena
// for the whole walk of the root and never change once made.
struct DirectoryNode {
  const DirectoryNode* parent = nullptr;  // null for the root
  std::uint32_t index = 0;                // position of its entry in the parent's listing
  std::uint32_t depth = 0;                // 0 for the root
};

// Where an entry was met: its directory and its position in that directory's
// listing (entries counted in listing order, "." and ".." left out).
struct EntryPosition {
  const DirectoryNode* directory = nullptr;
  std::uint32_t index = 0;
};

// True when the sequential walk of the root, which takes each directory's
// entries in listing order and walks a subdirectory where its entry stands,
// meets `a` before `b`. Positions of the same root only; costs at most the
// depth of the two positions.
bool walks_before(EntryPosition a, EntryPosition b);

// Owns the directory nodes one thread makes during the walk of a root.
class DirectoryArena {
 public:
  const DirectoryNode* root() { return make(nullptr, 0); }
  const DirectoryNode* child(const DirectoryNode* parent, std::uint32_t index) {
    return make(parent, index);
  }
  void clear() { m_nodes.clear(); }

 private:
  const DirectoryNode* make(const DirectoryNode* parent, std::uint32_t index) {
    return &m_nodes.emplace_back(
        DirectoryNode{parent, index, parent == nullptr ? 0 : parent->depth + 1});
  }

  std::deque<DirectoryNode> m_nodes;  // a deque never moves its elements
};

}  // namespace koru
