#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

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

// The files already charged, by device.
using VisitedInodeSet = absl::flat_hash_map<dev_t, VisitedInodes>;

}  // namespace koru
