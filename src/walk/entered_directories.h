#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace koru {

// Where a directory is: the mount it was reached through (from statx; 0 when
// the kernel does not say), its device and its inode.
struct DirectoryIdentity {
  std::uint64_t mount = 0;
  dev_t dev = 0;
  ino_t ino = 0;

  bool operator==(const DirectoryIdentity&) const = default;
};

// The directories one walk has entered, so that a directory a rename brings
// back under the walk is not walked again. A bind mount shows a directory
// through another mount, so there it counts as another directory. Each
// directory costs at most 16 bytes: inodes are kept per mount and device, 8
// bytes a slot, in tables never less than half full. Safe from any thread.
class EnteredDirectories {
 public:
  // `shared`: whether several threads enter at once.
  explicit EnteredDirectories(bool shared);
  ~EnteredDirectories();
  EnteredDirectories(const EnteredDirectories&) = delete;
  EnteredDirectories& operator=(const EnteredDirectories&) = delete;

  // Remembers `identity`; false when it was entered before.
  bool enter(const DirectoryIdentity& identity);

  // Forgets every directory and frees the tables.
  void clear();

  // Directories remembered, and the bytes their tables hold.
  std::size_t size() const;
  std::size_t bytes() const;

 private:
  // The inodes of one mount and device, by open addressing; 0 marks an
  // empty slot, and inode 0 is kept aside.
  struct Space {
    std::uint64_t mount = 0;
    dev_t dev = 0;
    bool has_zero = false;
    std::size_t count = 0;
    std::vector<std::uint64_t> slots;
  };
  struct Shard {
    std::mutex mutex;
    std::vector<Space> spaces;
  };
  static bool insert(Space& space, std::uint64_t ino);
  static void grow(Space& space);

  std::unique_ptr<Shard[]> m_shards;
  std::size_t m_shard_count;
  bool m_shared;
  std::atomic<bool> m_used{false};
};

}  // namespace koru
