#include "walk/entered_directories.h"

namespace koru {
namespace {

// A power of two. Shards grow one at a time, so growing a table never holds
// much more than the set itself, with one thread as with many.
constexpr std::size_t kShards = 64;
constexpr std::size_t kFirstCapacity = 16;

std::uint64_t mix(std::uint64_t value) {
  // The finaliser of MurmurHash3: inode numbers are often consecutive.
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ULL;
  value ^= value >> 33;
  return value;
}

// A slot of a table of `capacity` slots, from the high bits of the hash.
std::size_t home_slot(std::uint64_t hash, std::size_t capacity) {
  return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * capacity) >> 64);
}

}  // namespace

EnteredDirectories::EnteredDirectories(bool shared)
    : m_shards(new Shard[kShards]), m_shard_count(kShards), m_shared(shared) {}

EnteredDirectories::~EnteredDirectories() = default;

bool EnteredDirectories::enter(const DirectoryIdentity& identity) {
  const std::uint64_t ino = identity.ino;
  Shard& shard = m_shards[mix(ino ^ (identity.mount << 1)) & (m_shard_count - 1)];
  std::unique_lock<std::mutex> lock(shard.mutex, std::defer_lock);
  if (m_shared) {
    lock.lock();
  }
  m_used.store(true, std::memory_order_relaxed);
  // A walk meets few mounts and devices, mostly the same one in a row.
  for (Space& space : shard.spaces) {
    if (space.mount == identity.mount && space.dev == identity.dev) {
      return insert(space, ino);
    }
  }
  Space& space = shard.spaces.emplace_back();
  space.mount = identity.mount;
  space.dev = identity.dev;
  return insert(space, ino);
}

bool EnteredDirectories::insert(Space& space, std::uint64_t ino) {
  if (ino == 0) {
    const bool fresh = !space.has_zero;
    space.has_zero = true;
    return fresh;
  }
  // Grown by half when three quarters full, so a table is never less than
  // half full once it has grown: at most 16 bytes a directory.
  if (4 * (space.count + 1) > 3 * space.slots.size()) {
    grow(space);
  }
  const std::size_t capacity = space.slots.size();
  std::size_t at = home_slot(mix(ino), capacity);
  for (;;) {
    std::uint64_t& slot = space.slots[at];
    if (slot == ino) {
      return false;
    }
    if (slot == 0) {
      slot = ino;
      ++space.count;
      return true;
    }
    if (++at == capacity) {
      at = 0;
    }
  }
}

void EnteredDirectories::grow(Space& space) {
  const std::size_t capacity =
      space.slots.empty() ? kFirstCapacity : space.slots.size() + space.slots.size() / 2;
  std::vector<std::uint64_t> old = std::move(space.slots);
  space.slots.assign(capacity, 0);
  for (const std::uint64_t ino : old) {
    if (ino == 0) {
      continue;
    }
    std::size_t at = home_slot(mix(ino), capacity);
    while (space.slots[at] != 0) {
      if (++at == capacity) {
        at = 0;
      }
    }
    space.slots[at] = ino;
  }
}

void EnteredDirectories::clear() {
  // A scan may walk tens of thousands of roots that are single files.
  if (!m_used.exchange(false, std::memory_order_relaxed)) {
    return;
  }
  for (std::size_t i = 0; i < m_shard_count; ++i) {
    const std::lock_guard<std::mutex> lock(m_shards[i].mutex);
    m_shards[i].spaces.clear();
    m_shards[i].spaces.shrink_to_fit();
  }
}

std::size_t EnteredDirectories::size() const {
  std::size_t total = 0;
  for (std::size_t i = 0; i < m_shard_count; ++i) {
    const std::lock_guard<std::mutex> lock(m_shards[i].mutex);
    for (const Space& space : m_shards[i].spaces) {
      total += space.count + (space.has_zero ? 1 : 0);
    }
  }
  return total;
}

std::size_t EnteredDirectories::bytes() const {
  std::size_t total = 0;
  for (std::size_t i = 0; i < m_shard_count; ++i) {
    const std::lock_guard<std::mutex> lock(m_shards[i].mutex);
    for (const Space& space : m_shards[i].spaces) {
      total += space.slots.capacity() * sizeof(std::uint64_t);
    }
  }
  return total;
}

}  // namespace koru
