/*
 * Splits inode numbers by size into two sets, and by remainder over locked shards.
 */
#include "scanner/visited_inodes.h"

#include <limits>

namespace koru {

bool VisitedInodes::insert(ino_t ino) {
  if (ino <= std::numeric_limits<std::uint32_t>::max()) {
    return m_small.insert(static_cast<std::uint32_t>(ino)).second;
  }
  return m_large.insert(ino).second;
}

bool VisitedInodeSet::insert(dev_t dev, ino_t ino) {
  // The shard depends on `ino` alone: 130 % 64 picks shard 2 for every device.
  Shard& shard = m_shards[ino % kShards];
  const std::lock_guard<std::mutex> held(shard.lock);
  return shard.devices[dev].insert(ino);
}

void VisitedInodes::reserve(std::size_t count) {
  m_small.reserve(count);
}

}  // namespace koru
