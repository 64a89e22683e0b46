#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include <absl/container/flat_hash_map.h>
#include <absl/functional/function_ref.h>

#include "domain/inode_set.h"
#include "walk/directory_nodes.h"

namespace koru {

// Where a file that may be met under several names is charged within the
// root being walked: the name met first in walk order so far, and what it
// was charged to (an index the caller gives meaning to).
struct RepeatCharge {
  EntryPosition position;
  std::uint32_t target = 0;
  // The file's modification time, Unix seconds: the same under every name,
  // given to the tree where the charge ends.
  std::int64_t mtime = 0;
};

// The files a scan has charged, by device and inode, shared by the walking
// threads. Charged numbers are kept a bit each in groups of neighbours (see
// InodeSet): the dense numbers of most file systems take little.
// Files of the root being walked that may be met again are kept with the
// place they are charged at until the root is settled; after that, like
// every other charged file, only their number is kept.
class ChargedInodes {
 public:
  // The outcome of claiming a file that may be met again.
  enum class Claim {
    first,           // not met before: charge it here
    earlier,         // met before at a later place: move the charge here
    later,           // met before at an earlier place: already charged there
    charged_before,  // charged by an earlier root, or as a file met only once
  };

  class Device;

  // With `shared` false the set is used by one thread, and takes no locks.
  explicit ChargedInodes(bool shared = true);
  ~ChargedInodes();
  ChargedInodes(const ChargedInodes&) = delete;
  ChargedInodes& operator=(const ChargedInodes&) = delete;

  // The inodes of device `dev`; the reference stays valid for the set's life.
  Device& device(dev_t dev);

  // True when `ino` was not charged before; it is charged from now on.
  bool insert(Device& device, ino_t ino);

  // Claims `ino` met at `charge.position`: see Claim. On `earlier`,
  // `replaced` receives the charge it takes over from. Positions compare by
  // `nodes`.
  Claim claim(Device& device, ino_t ino, RepeatCharge charge, const DirectoryNodes& nodes,
              RepeatCharge& replaced);

  // Calls `visit` with each file claimed since the last settle and where it
  // stays charged, then keeps only their numbers. Not safe during a walk.
  void settle(absl::FunctionRef<void(dev_t dev, ino_t ino, const RepeatCharge& charge)> visit);

 private:
  template <typename Visit>
  auto in_shard(Device& device, ino_t ino, Visit&& visit);

  bool m_shared;
  std::mutex m_devices_mutex;
  absl::flat_hash_map<dev_t, std::unique_ptr<Device>> m_devices;  // guarded by m_devices_mutex
};

class ChargedInodes::Device {
 private:
  friend class ChargedInodes;
  static constexpr std::size_t kShards = 64;
  // Inode numbers are spread over shards by their group of neighbours, each
  // shard behind its own lock, so threads charging different files seldom
  // wait for each other and a group stays whole in one shard.
  struct Shard {
    std::mutex lock;
    InodeSet charged;
    absl::flat_hash_map<std::uint32_t, RepeatCharge> pending_small;
    absl::flat_hash_map<ino_t, RepeatCharge> pending_large;
  };
  std::array<Shard, kShards> m_shards;

  static constexpr unsigned kGroupBits = 5;  // InodeSet's groups: 32 numbers
  Shard& shard(ino_t ino) { return m_shards[(ino >> kGroupBits) % kShards]; }
};

}  // namespace koru
