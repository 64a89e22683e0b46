#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace koru {

// Identifies a directory met by the walk of one root; the root is 0.
using DirectoryId = std::uint32_t;

// A directory met by the walk: where its entry stands in its parent's
// listing (entries counted in listing order, "." and ".." left out), its
// depth below the root, and its name. `jump` points to an ancestor chosen so
// that any ancestor is reached in a logarithmic number of steps.
struct DirectoryNode {
  DirectoryId parent = 0;  // the root is its own parent
  std::uint32_t index = 0;
  std::uint32_t depth = 0;
  DirectoryId jump = 0;
  const char* name = nullptr;  // NUL-terminated; null for the root
};

// Where an entry was met: its directory and its position in that directory's
// listing.
struct EntryPosition {
  DirectoryId directory = 0;
  std::uint32_t index = 0;

  bool operator==(const EntryPosition&) const = default;
};

// The directories one walk of a root has met, shared by the walking threads.
// Each thread adds nodes through its own Maker; a node never changes once
// made and stays valid until the next reset. A node made on one thread may
// be read on another once the id has been handed over through a lock.
class DirectoryNodes {
 public:
  // Every id below 2^32 fits; the table of chunks is made once.
  DirectoryNodes();
  DirectoryNodes(const DirectoryNodes&) = delete;
  DirectoryNodes& operator=(const DirectoryNodes&) = delete;

  // Forgets every node and makes the root (id 0). Not safe while a Maker
  // is in use.
  void reset();

  const DirectoryNode& operator[](DirectoryId id) const {
    return m_chunks[id >> kChunkBits].load(std::memory_order_acquire)[id & kChunkMask];
  }

  // An upper bound of the ids handed out since the last reset. An id below
  // it that was never handed out reads as a node of depth 0 and no name.
  std::uint64_t limit() const { return m_reserved.load(std::memory_order_acquire); }

  // True when `id` names a node made since the last reset.
  bool made(DirectoryId id) const { return id == 0 || (*this)[id].name != nullptr; }

  // True when the sequential walk of the root, which takes each directory's
  // entries in listing order and walks a subdirectory where its entry
  // stands, meets `a` before `b`. Costs O(log depth).
  bool walks_before(EntryPosition a, EntryPosition b) const;

  // The ancestor of `id` at `depth` (at most the depth of `id`). O(log depth).
  DirectoryId ancestor_at(DirectoryId id, std::uint32_t depth) const;

  // Makes nodes for one thread; ids are taken from the shared counter in
  // blocks, so making a node takes no lock.
  class Maker {
   public:
    explicit Maker(DirectoryNodes& nodes) : m_nodes(&nodes) {}

    // Makes the node for entry `index` named `name` of directory `parent`.
    // Returns false when the ids are exhausted.
    bool make(DirectoryId parent, std::uint32_t index, std::string_view name, DirectoryId& made);

    // Forgets the reserved block and the names, before the next walk.
    void reset();

   private:
    const char* keep_name(std::string_view name);

    DirectoryNodes* m_nodes;
    std::uint64_t m_next = 0;  // next id of the reserved block
    std::uint64_t m_end = 0;   // end of the reserved block
    std::vector<std::unique_ptr<char[]>> m_name_chunks;
    std::size_t m_chunk_used = 0;  // bytes used in the last chunk
    std::size_t m_chunks_in_use = 0;
  };

 private:
  static constexpr unsigned kChunkBits = 20;
  static constexpr DirectoryId kChunkMask = (DirectoryId{1} << kChunkBits) - 1;
  static constexpr std::size_t kChunkCount = std::size_t{1} << (32 - kChunkBits);
  static constexpr std::uint64_t kBlock = 256;  // divides the chunk size

  DirectoryNode& slot(DirectoryId id) {
    return m_chunks[id >> kChunkBits].load(std::memory_order_relaxed)[id & kChunkMask];
  }
  // Reserves `kBlock` ids, making their chunk when it is new.
  bool reserve(std::uint64_t& first);

  struct FreeChunk {
    void operator()(void* chunk) const;
  };

  // Chunks come zeroed from calloc, so only the pages in use are touched.
  std::unique_ptr<std::atomic<DirectoryNode*>[]> m_chunks;
  std::vector<std::unique_ptr<DirectoryNode, FreeChunk>> m_owned;  // guarded by m_mutex
  std::mutex m_mutex;
  std::atomic<std::uint64_t> m_reserved{0};
};

}  // namespace koru
