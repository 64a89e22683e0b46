#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/byte_counts.h"
#include "model/directory_tree.h"
#include "model/scan_result.h"
#include "walk/directory_nodes.h"

namespace koru {

// Bytes and regular files charged in one directory: its own files while the
// root is walked, everything below it once the sums are rolled up.
// The newest modification time below a directory, kept in an order-keeping
// unsigned form so that zeroed storage reads as no time at all.
struct NewestTime {
  std::uint64_t key = 0;

  void note(std::int64_t mtime) {
    key = std::max(key, static_cast<std::uint64_t>(mtime) ^ (std::uint64_t{1} << 63));
  }
  void note(const NewestTime& other) { key = std::max(key, other.key); }
  std::optional<std::int64_t> seconds() const {
    if (key == 0) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(key ^ (std::uint64_t{1} << 63));
  }
};

// Bytes, regular files and their newest modification charged in one
// directory: its own files while the root is walked, everything below it
// once the sums are rolled up.
struct DirectorySum {
  ByteCounts bytes;
  std::uint64_t files = 0;
  NewestTime newest;
};

// A regular file that reaches the tree's cut, where it was charged.
struct LargeFile {
  EntryPosition position;
  std::string name;  // raw bytes
  ByteCounts bytes;
  dev_t dev = 0;
  ino_t ino = 0;
  bool may_repeat = false;  // kept only if its charge stays at `position`
  std::int64_t mtime = 0;   // Unix seconds
};

// The sums of the directories of the root being walked, by directory id.
// Each directory's own sum is written by the one thread that reads the
// directory; charges that move are applied when the root is settled.
class DirectorySums {
 public:
  DirectorySums();
  ~DirectorySums();
  DirectorySums(const DirectorySums&) = delete;
  DirectorySums& operator=(const DirectorySums&) = delete;

  // The sum of directory `id`; its storage is made on first use.
  DirectorySum& operator[](DirectoryId id);

  // Zeroes the sums of ids below `limit`, for the next root.
  void clear(std::uint64_t limit);

 private:
  static constexpr unsigned kChunkBits = 16;
  static constexpr std::size_t kChunkCount = std::size_t{1} << (32 - kChunkBits);
  struct FreeChunk {
    void operator()(void* chunk) const;
  };
  std::unique_ptr<std::atomic<DirectorySum*>[]> m_chunks;
  std::vector<std::unique_ptr<DirectorySum, FreeChunk>> m_owned;  // guarded by m_mutex
  std::mutex m_mutex;
};

// The deepest level below a root that the tree keeps: deeper directories
// are folded into their ancestor at this depth, so that the document stays
// within the nesting its readers accept.
inline constexpr std::uint32_t kMaxTreeDepth = static_cast<std::uint32_t>(kTreeDepthLimit);

// Rolls the directories' own sums up into subtree sums, then builds the kept
// tree of the root displayed as `root_display`: the root, every directory
// whose physical bytes reach `cut`, and in each kept directory the large
// files directly in it; lists sorted largest first, then by name.
TreeDir build_root_tree(const DirectoryNodes& nodes, DirectorySums& sums,
                        const std::vector<const LargeFile*>& large_files, std::uint64_t cut,
                        const std::string& root_display);

}  // namespace koru
