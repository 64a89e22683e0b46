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

// Calls `visit(shard, pending, key)` for the shard of `ino`, under its lock
// when the set is shared, with the map of claimed files that holds numbers of
// the width `key` takes.
template <typename Visit>
auto ChargedInodes::in_shard(Device& device, ino_t ino, Visit&& visit) {
  Device::Shard& shard = device.shard(ino);
  std::unique_lock<std::mutex> lock(shard.lock, std::defer_lock);
  if (m_shared) {
    lock.lock();
  }
  if (fits_small(ino)) {
    return visit(shard, shard.pending_small, static_cast<std::uint32_t>(ino));
  }
  return visit(shard, shard.pending_large, ino);
}

bool ChargedInodes::insert(Device& device, ino_t ino) {
  return in_shard(device, ino, [ino](auto& shard, const auto& pending, auto key) {
    // A file claimed as one that may be met again is charged already, should
    // the tree change under the walk and show it as met once.
    if (!pending.empty() && pending.contains(key)) {
      return false;
    }
    return shard.charged.insert(ino);
  });
}

ChargedInodes::Claim ChargedInodes::claim(Device& device, ino_t ino, RepeatCharge charge,
                                          const DirectoryNodes& nodes, RepeatCharge& replaced) {
  return in_shard(device, ino, [&](const auto& shard, auto& pending, auto key) {
    if (shard.charged.contains(ino)) {
      return Claim::charged_before;
    }
    return claim_in(pending, key, charge, nodes, replaced);
  });
}

void ChargedInodes::settle(
    absl::FunctionRef<void(dev_t dev, ino_t ino, const RepeatCharge& charge)> visit) {
  const std::lock_guard<std::mutex> lock(m_devices_mutex);
  const auto settle_pending = [&](dev_t dev, auto& pending, auto& charged) {
    for (const auto& [ino, charge] : pending) {
      visit(dev, ino, charge);
      charged.insert(ino);
    }
    // Dropped, not cleared: the next root may claim far fewer.
    pending = {};
  };
  for (const auto& [dev, device] : m_devices) {
    for (Device::Shard& shard : device->m_shards) {
      settle_pending(dev, shard.pending_small, shard.charged);
      settle_pending(dev, shard.pending_large, shard.charged);
    }
  }
}

}  // namespace koru
