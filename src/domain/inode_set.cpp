#include "domain/inode_set.h"

#include <absl/hash/hash.h>

namespace koru {
namespace {

constexpr unsigned kGroupBits = 5;  // 32 numbers to a group
constexpr std::uint64_t kLargestSmallGroup = UINT32_MAX;

// Where the probe for `group` starts in a table of `mask` + 1 slots. The
// hash is seeded per process, so that no file can be made whose numbers
// fall on one slot.
template <typename Group>
std::size_t slot_of(Group group, std::size_t mask) {
  const std::size_t hash = absl::Hash<Group>{}(group);
  return hash & mask;
}

}  // namespace

InodeSet::InodeSet() = default;
InodeSet::~InodeSet() = default;
InodeSet::InodeSet(InodeSet&&) noexcept = default;
InodeSet& InodeSet::operator=(InodeSet&&) noexcept = default;

bool InodeSet::insert(std::uint64_t ino) {
  const std::uint64_t group = ino >> kGroupBits;
  const std::uint32_t bit = std::uint32_t{1} << (ino & ((1u << kGroupBits) - 1));
  const bool added = group <= kLargestSmallGroup
                         ? m_small.insert(static_cast<std::uint32_t>(group), bit)
                         : m_large.insert(group, bit);
  m_size += added;
  return added;
}

bool InodeSet::contains(std::uint64_t ino) const {
  const std::uint64_t group = ino >> kGroupBits;
  const std::uint32_t bit = std::uint32_t{1} << (ino & ((1u << kGroupBits) - 1));
  return group <= kLargestSmallGroup ? m_small.contains(static_cast<std::uint32_t>(group), bit)
                                     : m_large.contains(group, bit);
}

std::size_t InodeSet::memory_bytes() const {
  return m_small.memory_bytes() + m_large.memory_bytes();
}

template <typename Group>
bool InodeSet::Table<Group>::insert(Group group, std::uint32_t bit) {
  // Numbers come in runs: the slot met last is tried first.
  if (m_capacity != 0 && m_slots[m_last].bits != 0 && m_slots[m_last].group == group) {
    Slot& slot = m_slots[m_last];
    const bool added = (slot.bits & bit) == 0;
    slot.bits |= bit;
    return added;
  }
  // At most three quarters of the slots in use keep the probes short.
  if ((m_used + 1) * 4 > m_capacity * 3) {
    grow();
  }
  const std::size_t mask = m_capacity - 1;
  std::size_t at = slot_of(group, mask);
  while (m_slots[at].bits != 0 && m_slots[at].group != group) {
    at = (at + 1) & mask;
  }
  Slot& slot = m_slots[at];
  m_last = at;
  if (slot.bits == 0) {
    slot.group = group;
    ++m_used;
  }
  const bool added = (slot.bits & bit) == 0;
  slot.bits |= bit;
  return added;
}

template <typename Group>
bool InodeSet::Table<Group>::contains(Group group, std::uint32_t bit) const {
  if (m_capacity == 0) {
    return false;
  }
  const std::size_t mask = m_capacity - 1;
  for (std::size_t at = slot_of(group, mask); m_slots[at].bits != 0; at = (at + 1) & mask) {
    if (m_slots[at].group == group) {
      return (m_slots[at].bits & bit) != 0;
    }
  }
  return false;
}

template <typename Group>
void InodeSet::Table<Group>::grow() {
  const std::size_t capacity = m_capacity == 0 ? 4 : m_capacity * 2;
  std::unique_ptr<Slot[]> slots(new Slot[capacity]());
  const std::size_t mask = capacity - 1;
  for (std::size_t i = 0; i < m_capacity; ++i) {
    const Slot& old = m_slots[i];
    if (old.bits == 0) {
      continue;
    }
    std::size_t at = slot_of(old.group, mask);
    while (slots[at].bits != 0) {
      at = (at + 1) & mask;
    }
    slots[at] = old;
  }
  m_slots = std::move(slots);
  m_capacity = capacity;
  m_last = 0;
}

}  // namespace koru
