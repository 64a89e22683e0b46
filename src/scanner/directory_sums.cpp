/*
 * Keeps one running sum per directory id and turns the sums into the tree of a root. The sums live
 * in chunks that are allocated on first use, and several threads may ask for them at once; the
 * lock covers the allocation, not changes to a sum. build_root_tree adds each directory into its
 * parent in place, so it expects sums of the directories' own files and leaves totals of whole
 * subtrees. Running it again on the same sums without clear and a new filling would count
 * directories twice.
 */
#include "scanner/directory_sums.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <absl/container/flat_hash_map.h>

#include "util/utf8.h"

namespace koru {
namespace {

void add_sum(DirectorySum& to, const DirectorySum& from) {
  to.newest.note(from.newest);
  to.bytes.add(from.bytes);
  to.files = saturating_add(to.files, from.files);
}

}  // namespace

// The chunks come from calloc, so they must go back through free and not delete.
void DirectorySums::FreeChunk::operator()(void* chunk) const {
  std::free(chunk);
}

DirectorySums::DirectorySums() : m_chunks(new std::atomic<DirectorySum*>[kChunkCount]) {
  for (std::size_t i = 0; i < kChunkCount; ++i) {
    m_chunks[i].store(nullptr, std::memory_order_relaxed);
  }
}

DirectorySums::~DirectorySums() = default;

DirectorySum& DirectorySums::operator[](DirectoryId id) {
  std::atomic<DirectorySum*>& chunk = m_chunks[id >> kChunkBits];
  // Pairs with the release store below: a thread that sees the pointer also sees the zeroed memory
  // behind it.
  DirectorySum* sums = chunk.load(std::memory_order_acquire);
  if (sums == nullptr) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Looks again under the lock, since another thread may have made the chunk in the meantime; a
    // second one would lose the sums already written to the first.
    sums = chunk.load(std::memory_order_relaxed);
    if (sums == nullptr) {
      // Zeroed pages cost nothing until they are written.
      void* memory = std::calloc(std::size_t{1} << kChunkBits, sizeof(DirectorySum));
      if (memory == nullptr) {
        throw std::bad_alloc();
      }
      sums = static_cast<DirectorySum*>(memory);
      m_owned.emplace_back(sums);
      chunk.store(sums, std::memory_order_release);
    }
  }
  // The high bits of the id choose the chunk and the low bits the slot: were kChunkBits 4, id 37
  // would be slot 5 of chunk 2.
  return sums[id & ((DirectoryId{1} << kChunkBits) - 1)];
}

// Resets the ids below `limit` and keeps the chunks for reuse. The relaxed loads order nothing
// between threads, so no other thread may be using the sums meanwhile.
void DirectorySums::clear(std::uint64_t limit) {
  limit = std::min(limit, std::uint64_t{1} << 32);
  for (std::uint64_t id = 0; id < limit; ++id) {
    DirectorySum* sums = m_chunks[id >> kChunkBits].load(std::memory_order_relaxed);
    if (sums == nullptr) {
      // Moves to the last id of the chunk, and the loop's increment then enters the next one.
      id |= (std::uint64_t{1} << kChunkBits) - 1;  // the whole chunk is unused
      continue;
    }
    sums[id & ((std::uint64_t{1} << kChunkBits) - 1)] = DirectorySum{};
  }
}

TreeDir build_root_tree(const DirectoryNodes& nodes, DirectorySums& sums,
                        const std::vector<const LargeFile*>& large_files, std::uint64_t cut,
                        const std::string& root_display) {
  // Children before parents: the made directories ordered by depth, deepest
  // first, by counting.
  const std::uint64_t limit = std::min(nodes.limit(), std::uint64_t{1} << 32);
  // Ids start at 1 because 0 is the root, which has no parent to be added to.
  std::vector<std::uint32_t> per_depth;
  std::uint64_t made = 0;
  for (std::uint64_t id = 1; id < limit; ++id) {
    if (nodes.made(static_cast<DirectoryId>(id))) {
      const std::uint32_t depth = nodes[static_cast<DirectoryId>(id)].depth;
      if (per_depth.size() <= depth) {
        per_depth.resize(depth + 1);
      }
      ++per_depth[depth];
      ++made;
    }
  }
  // Directories of depth d start at start[d + 1], the number of deeper ones. Counts of 0, 2, 3 for
  // depths 0 to 2 give start = 5, 5, 3, 0: depth 2 fills places 0 to 2 and depth 1 places 3 and 4.
  std::vector<std::uint32_t> start(per_depth.size() + 1);
  for (std::size_t depth = per_depth.size(); depth-- > 0;) {
    start[depth] = start[depth + 1] + per_depth[depth];
  }
  std::vector<DirectoryId> order(made);
  for (std::uint64_t id = 1; id < limit; ++id) {
    if (nodes.made(static_cast<DirectoryId>(id))) {
      order[start[nodes[static_cast<DirectoryId>(id)].depth + 1]++] = static_cast<DirectoryId>(id);
    }
  }
  // A directory's sum is complete when its turn comes, because everything below it is deeper and
  // was added earlier.
  for (const DirectoryId id : order) {
    add_sum(sums[nodes[id].parent], sums[id]);
  }

  // The kept directories, grouped under their parents, which are kept too:
  // a parent's sum is at least its child's.
  absl::flat_hash_map<DirectoryId, std::vector<DirectoryId>> children;
  // A directory under the cut gets no node of its own, but its bytes are already in its parent's
  // sum.
  for (const DirectoryId id : order) {
    const DirectoryNode& node = nodes[id];
    if (node.depth <= kMaxTreeDepth && sums[id].bytes.physical >= cut) {
      children[node.parent].push_back(id);
    }
  }
  absl::flat_hash_map<DirectoryId, std::vector<const LargeFile*>> files;
  for (const LargeFile* file : large_files) {
    files[file->position.directory].push_back(file);
  }

  // The lambda receives itself as `self`, since it has no name of its own to recurse by. It visits
  // kept directories only, so a large file in a dropped directory does not appear.
  const auto fill = [&](auto& self, DirectoryId id, TreeDir& out) -> void {
    const DirectorySum& sum = sums[id];
    out.physical_bytes = sum.bytes.physical;
    out.logical_bytes = sum.bytes.logical;
    out.files = sum.files;
    out.newest_mtime = sum.newest.seconds();
    const auto kept_files = files.find(id);
    if (kept_files != files.end()) {
      for (const LargeFile* file : kept_files->second) {
        out.large_files.push_back(TreeFile{lossy_utf8(file->name), file->bytes.physical,
                                           file->bytes.logical, file->mtime});
      }
    }
    // Sorted before the early return, so that directories without kept children have their files
    // in order too.
    std::sort(out.large_files.begin(), out.large_files.end(), tree_order_less<TreeFile>);
    const auto kept = children.find(id);
    if (kept == children.end()) {
      return;
    }
    for (const DirectoryId child : kept->second) {
      // The reference holds during the recursion, which adds to dir.dirs and not to out.dirs.
      // Sorting has to wait until the loop is done.
      TreeDir& dir = out.dirs.emplace_back();
      dir.name = lossy_utf8(nodes[child].name);
      self(self, child, dir);
    }
    std::sort(out.dirs.begin(), out.dirs.end(), tree_order_less<TreeDir>);
  };
  TreeDir root;
  root.name = root_display;
  // The root is filled whatever its size; the cut applies only to the directories below it.
  fill(fill, 0, root);
  return root;
}

}  // namespace koru
