#include "domain/charged_inodes.h"

#include <limits>

namespace koru {
namespace {

bool fits_small(ino_t ino) {
  return ino <= std::numeric_limits<std::uint32_t>::max();
}

template <typename Map, typename Key>
ChargedInodes::Claim claim_in(Map& pending, Key key, RepeatCharge charge,
                              const DirectoryNodes& nodes, RepeatCharge& replaced) {
  const auto [slot, inserted] = pending.try_emplace(key, charge);
  if (inserted) {
    return ChargedInodes::Claim::first;
  }
  if (!nodes.walks_before(charge.position, slot->second.position)) {
    return ChargedInodes::Claim::later;
  }
  replaced = slot->second;
  slot->second = charge;
  return ChargedInodes::Claim::earlier;
}

}  // namespace

ChargedInodes::ChargedInodes(bool shared) : m_shared(shared) {}

ChargedInodes::~ChargedInodes() = default;

ChargedInodes::Device& ChargedInodes::device(dev_t dev) {
  const std::lock_guard<std::mutex> lock(m_devices_mutex);
  std::unique_ptr<Device>& slot = m_devices[dev];
  if (!slot) {
    slot = std::make_unique<Device>();
  }
  return *slot;
}

bool ChargedInodes::insert(Device& device, ino_t ino) {
  Device::Shard& shard = device.shard(ino);
  std::unique_lock<std::mutex> lock(shard.lock, std::defer_lock);
  if (m_shared) {
    lock.lock();
  }
  // A file claimed as one that may be met again is charged already, should
  // the tree change under the walk and show it as met once.
  if (fits_small(ino)) {
    const auto small = static_cast<std::uint32_t>(ino);
    if (!shard.pending_small.empty() && shard.pending_small.contains(small)) {
      return false;
    }
  } else if (!shard.pending_large.empty() && shard.pending_large.contains(ino)) {
    return false;
  }
  return shard.charged.insert(ino);
}

ChargedInodes::Claim ChargedInodes::claim(Device& device, ino_t ino, RepeatCharge charge,
                                          const DirectoryNodes& nodes, RepeatCharge& replaced) {
  Device::Shard& shard = device.shard(ino);
  std::unique_lock<std::mutex> lock(shard.lock, std::defer_lock);
  if (m_shared) {
    lock.lock();
  }
  if (shard.charged.contains(ino)) {
    return Claim::charged_before;
  }
  if (fits_small(ino)) {
    return claim_in(shard.pending_small, static_cast<std::uint32_t>(ino), charge, nodes, replaced);
  }
  return claim_in(shard.pending_large, ino, charge, nodes, replaced);
}

void ChargedInodes::settle(
    absl::FunctionRef<void(dev_t dev, ino_t ino, const RepeatCharge& charge)> visit) {
  const std::lock_guard<std::mutex> lock(m_devices_mutex);
  for (const auto& [dev, device] : m_devices) {
    for (Device::Shard& shard : device->m_shards) {
      for (const auto& [ino, charge] : shard.pending_small) {
        visit(dev, ino, charge);
        shard.charged.insert(ino);
      }
      for (const auto& [ino, charge] : shard.pending_large) {
        visit(dev, ino, charge);
        shard.charged.insert(ino);
      }
      // Dropped, not cleared: the next root may claim far fewer.
      shard.pending_small = {};
      shard.pending_large = {};
    }
  }
}

}  // namespace koru
