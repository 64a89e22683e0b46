#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

namespace koru {

// The inode numbers of one device already charged. Numbers that fit in 32
// bits (nearly all) take 32-bit slots, which with one set per device cuts the
// memory of a (device, inode) pair set to under a third.
class VisitedInodes {
 public:
  // True when `ino` was not in the set before.
  bool insert(ino_t ino);
  void reserve(std::size_t count);

 private:
  absl::flat_hash_set<std::uint32_t> m_small;
  absl::flat_hash_set<ino_t> m_large;
};

// The files already charged, by device, shared by the threads of one walk.
// Inode numbers are spread over shards, each behind its own lock, so threads
// charging different files seldom wait for each other.
class VisitedInodeSet {
 public:
  // True when (`dev`, `ino`) was not in the set before. Safe to call from
  // several threads at once.
  bool insert(dev_t dev, ino_t ino);

 private:
  static constexpr std::size_t kShards = 64;
  struct Shard {
    std::mutex lock;
    absl::flat_hash_map<dev_t, VisitedInodes> devices;
  };
  std::array<Shard, kShards> m_shards;
};

}  // namespace koru
