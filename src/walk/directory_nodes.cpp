#include "walk/directory_nodes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace koru {
namespace {

constexpr std::size_t kNameChunkBytes = 64 * 1024;

}  // namespace

void DirectoryNodes::FreeChunk::operator()(void* chunk) const {
  std::free(chunk);
}

DirectoryNodes::DirectoryNodes() : m_chunks(new std::atomic<DirectoryNode*>[kChunkCount]) {
  for (std::size_t i = 0; i < kChunkCount; ++i) {
    m_chunks[i].store(nullptr, std::memory_order_relaxed);
  }
  reset();
}

void DirectoryNodes::reset() {
  const std::uint64_t used =
      std::min(m_reserved.load(std::memory_order_relaxed), std::uint64_t{1} << 32);
  for (std::uint64_t id = 0; id < used; ++id) {
    slot(static_cast<DirectoryId>(id)) = DirectoryNode{};
  }
  m_reserved.store(0, std::memory_order_relaxed);
  std::uint64_t first = 0;
  reserve(first);  // the root's block; its other ids stay unused
  slot(0) = DirectoryNode{};
}

bool DirectoryNodes::reserve(std::uint64_t& first) {
  first = m_reserved.fetch_add(kBlock, std::memory_order_relaxed);
  if (first + kBlock > (std::uint64_t{1} << 32)) {
    return false;
  }
  std::atomic<DirectoryNode*>& chunk = m_chunks[first >> kChunkBits];
  if (chunk.load(std::memory_order_acquire) == nullptr) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (chunk.load(std::memory_order_relaxed) == nullptr) {
      void* memory = std::calloc(std::size_t{1} << kChunkBits, sizeof(DirectoryNode));
      if (memory == nullptr) {
        throw std::bad_alloc();
      }
      m_owned.emplace_back(static_cast<DirectoryNode*>(memory));
      chunk.store(static_cast<DirectoryNode*>(memory), std::memory_order_release);
    }
  }
  return true;
}

DirectoryId DirectoryNodes::ancestor_at(DirectoryId id, std::uint32_t depth) const {
  while ((*this)[id].depth > depth) {
    const DirectoryNode& node = (*this)[id];
    id = (*this)[node.jump].depth >= depth ? node.jump : node.parent;
  }
  return id;
}

bool DirectoryNodes::walks_before(EntryPosition a, EntryPosition b) const {
  if (a.directory == b.directory) {
    return a.index < b.index;
  }
  DirectoryId x = a.directory;
  DirectoryId y = b.directory;
  std::uint32_t x_index = a.index;
  std::uint32_t y_index = b.index;
  // Bring both to the same depth, keeping the position of the entry through
  // which the deeper one lies below that level. A directory's entry comes
  // before everything inside it, so on a tie the deeper one is later.
  int lifted = 0;  // > 0: `a` was lifted (is deeper), < 0: `b` was
  const std::uint32_t x_depth = (*this)[x].depth;
  const std::uint32_t y_depth = (*this)[y].depth;
  if (x_depth > y_depth) {
    const DirectoryId below = ancestor_at(x, y_depth + 1);
    x_index = (*this)[below].index;
    x = (*this)[below].parent;
    lifted = 1;
  } else if (y_depth > x_depth) {
    const DirectoryId below = ancestor_at(y, x_depth + 1);
    y_index = (*this)[below].index;
    y = (*this)[below].parent;
    lifted = -1;
  }
  if (x != y) {
    // Climb to the two children of the nearest common ancestor. Nodes of one
    // depth have jumps of one depth, so equal jumps mean the common ancestor
    // lies at or above the jump.
    while ((*this)[x].parent != (*this)[y].parent) {
      const DirectoryNode& x_node = (*this)[x];
      const DirectoryNode& y_node = (*this)[y];
      if (x_node.jump != y_node.jump) {
        x = x_node.jump;
        y = y_node.jump;
      } else {
        x = x_node.parent;
        y = y_node.parent;
      }
    }
    return (*this)[x].index < (*this)[y].index;
  }
  if (x_index != y_index) {
    return x_index < y_index;
  }
  return lifted < 0;
}

bool DirectoryNodes::Maker::make(DirectoryId parent, std::uint32_t index, std::string_view name,
                                 DirectoryId& made) {
  if (m_next == m_end) {
    std::uint64_t first = 0;
    if (!m_nodes->reserve(first)) {
      return false;
    }
    m_next = first;
    m_end = first + kBlock;
  }
  made = static_cast<DirectoryId>(m_next++);
  const DirectoryNodes& nodes = *m_nodes;
  const DirectoryNode& up = nodes[parent];
  DirectoryNode& node = m_nodes->slot(made);
  node.parent = parent;
  node.index = index;
  node.depth = up.depth + 1;
  // Skew-binary jumps: when the parent's jump and the jump's jump span equal
  // depths, jump over both; otherwise jump to the parent.
  const DirectoryNode& up_jump = nodes[up.jump];
  if (parent != 0 && up.depth - up_jump.depth == up_jump.depth - nodes[up_jump.jump].depth) {
    node.jump = up_jump.jump;
  } else {
    node.jump = parent;
  }
  node.name = keep_name(name);
  return true;
}

const char* DirectoryNodes::Maker::keep_name(std::string_view name) {
  const std::size_t needed = name.size() + 1;
  if (m_chunks_in_use == 0 || m_chunk_used + needed > kNameChunkBytes) {
    if (m_chunks_in_use == m_name_chunks.size()) {
      m_name_chunks.emplace_back(new char[kNameChunkBytes]);
    }
    ++m_chunks_in_use;
    m_chunk_used = 0;
  }
  char* kept = m_name_chunks[m_chunks_in_use - 1].get() + m_chunk_used;
  std::memcpy(kept, name.data(), name.size());
  kept[name.size()] = '\0';
  m_chunk_used += needed;
  return kept;
}

void DirectoryNodes::Maker::reset() {
  m_next = 0;
  m_end = 0;
  m_chunks_in_use = 0;
  m_chunk_used = 0;
}

}  // namespace koru
