#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace koru {

// The inode numbers met on one device, for one thread. Numbers are kept in
// groups of 32 neighbours, a bit each, in open-addressed tables whose slots
// are found through a seeded hash (so no crafted numbers make probes long):
// the dense, ascending numbers of most file systems then take about a bit
// each and a run of them one slot, and scattered numbers a slot each (8
// bytes below 2^37, 16 above).
class InodeSet {
 public:
  InodeSet();
  ~InodeSet();
  InodeSet(InodeSet&&) noexcept;
  InodeSet& operator=(InodeSet&&) noexcept;

  // True when `ino` was not in the set; it is from now on.
  bool insert(std::uint64_t ino);

  // True when `ino` is in the set.
  bool contains(std::uint64_t ino) const;

  // The numbers in the set.
  std::size_t size() const { return m_size; }

  // Bytes held by the tables, as allocated.
  std::size_t memory_bytes() const;

 private:
  template <typename Group>
  class Table {
   public:
    bool insert(Group group, std::uint32_t bit);
    bool contains(Group group, std::uint32_t bit) const;
    std::size_t memory_bytes() const { return m_capacity * sizeof(Slot); }

   private:
    struct Slot {
      Group group;
      std::uint32_t bits;  // 0: the slot is free
    };
    void grow();

    std::unique_ptr<Slot[]> m_slots;
    std::size_t m_capacity = 0;  // a power of two, or 0
    std::size_t m_used = 0;
    std::size_t m_last = 0;  // the slot met last, if m_capacity != 0
  };

  Table<std::uint32_t> m_small;  // groups of numbers below 2^37
  Table<std::uint64_t> m_large;
  std::size_t m_size = 0;
};

}  // namespace koru
