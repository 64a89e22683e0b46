/*
 * Sums the allocated bytes of non-regular inodes per device while a walk reports what it meets.
 * The counting callbacks write to the share of their thread index without a lock, so no two
 * threads may use one index at the same time. Inodes that may turn up twice are stored with their
 * identity, while the rest go straight into a per-device sum. totals() merges both kinds and drops
 * the duplicates, so it must not run while a walk is still counting. Shares are not reset between
 * walks.
 */
#include "scanner/non_regular_blocks.h"

#include <algorithm>

#include "domain/byte_counts.h"

namespace koru {

NonRegularBlocks::NonRegularBlocks(std::size_t threads, const IdentityPolicy* identities)
    : m_identities(identities) {
  // Share 0 exists even for a thread count of 0, because root_entry() counts into it.
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    m_shares.push_back(std::make_unique<Share>());
  }
}

NonRegularBlocks::~NonRegularBlocks() = default;

// Only the pointer is kept, so the set must outlive the walks it filters.
void NonRegularBlocks::keep_out(const absl::flat_hash_set<InodeKey>* skip,
                                std::optional<dev_t> device, bool remember_all) {
  m_skip = skip;
  m_device = device;
  m_remember_all = remember_all;
}

void NonRegularBlocks::count(std::size_t thread, const struct stat& metadata) {
  if (S_ISREG(metadata.st_mode)) {
    return;  // regular files are charged by the walk itself
  }
  // st_blocks is in 512-byte units whatever the file system's block size: 8 blocks give 4096
  // bytes.
  const std::uint64_t bytes = saturating_mul(static_cast<std::uint64_t>(metadata.st_blocks), 512);
  Share& share = *m_shares[thread];
  // A directory has one name, but it is met again wherever its device shows
  // through two ways in; a link with several names is like such a file.
  const nlink_t links = S_ISDIR(metadata.st_mode) ? 1 : metadata.st_nlink;
  if (m_remember_all || m_identities->needs_identity(metadata.st_dev, links)) {
    share.repeatable.emplace_back(InodeKey{metadata.st_dev, metadata.st_ino}, bytes);
  } else {
    std::uint64_t& sum = share.once[metadata.st_dev];
    sum = saturating_add(sum, bytes);
  }
}

bool NonRegularBlocks::begin_directory(std::size_t thread, DirectoryId node,
                                       const struct stat& metadata, int fd) {
  // Node 0 skips both filters, so a walk can start at a directory that is itself in the skip set.
  if (node != 0) {
    if (m_device && metadata.st_dev != *m_device) {
      return false;
    }
    if (m_skip != nullptr && m_skip->contains(InodeKey{metadata.st_dev, metadata.st_ino})) {
      return false;
    }
  }
  // Counted before the next observer is asked, so a directory it declines still adds its blocks.
  count(thread, metadata);
  return m_next == nullptr || m_next->begin_directory(thread, node, metadata, fd);
}

void NonRegularBlocks::subdirectory(std::size_t thread, DirectoryId node) {
  if (m_next != nullptr) {
    m_next->subdirectory(thread, node);
  }
}

void NonRegularBlocks::entry(std::size_t thread, std::string_view name,
                             const struct stat& metadata) {
  count(thread, metadata);
  if (m_next != nullptr) {
    m_next->entry(thread, name, metadata);
  }
}

void NonRegularBlocks::end_directory(std::size_t thread, bool complete) {
  if (m_next != nullptr) {
    m_next->end_directory(thread, complete);
  }
}

void NonRegularBlocks::unopened_directory(std::size_t thread, DirectoryId node,
                                          const struct stat& metadata) {
  if ((!m_device || metadata.st_dev == *m_device) &&
      (m_skip == nullptr || !m_skip->contains(InodeKey{metadata.st_dev, metadata.st_ino}))) {
    count(thread, metadata);
  }
  if (m_next != nullptr) {
    m_next->unopened_directory(thread, node, metadata);
  }
}

void NonRegularBlocks::root_entry(const struct stat& metadata, bool unopened_directory) {
  count(0, metadata);
  if (m_next != nullptr) {
    m_next->root_entry(metadata, unopened_directory);
  }
}

absl::flat_hash_map<dev_t, std::uint64_t> NonRegularBlocks::totals() const {
  absl::flat_hash_map<dev_t, std::uint64_t> sums;
  std::vector<std::pair<InodeKey, std::uint64_t>> repeatable;
  for (const std::unique_ptr<Share>& share : m_shares) {
    for (const auto& [dev, bytes] : share->once) {
      sums[dev] = saturating_add(sums[dev], bytes);
    }
    repeatable.insert(repeatable.end(), share->repeatable.begin(), share->repeatable.end());
  }
  // Sorting the merged list puts equal identities side by side: device 8, inode 5 recorded by two
  // threads with 4096 bytes each adds 4096 once. If the byte counts differ, the smaller sorts
  // first and is kept.
  std::sort(repeatable.begin(), repeatable.end());
  for (std::size_t i = 0; i < repeatable.size(); ++i) {
    if (i > 0 && repeatable[i].first == repeatable[i - 1].first) {
      continue;
    }
    std::uint64_t& sum = sums[repeatable[i].first.first];
    sum = saturating_add(sum, repeatable[i].second);
  }
  return sums;
}

}  // namespace koru
