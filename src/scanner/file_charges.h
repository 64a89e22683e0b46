#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "domain/byte_counts.h"
#include "domain/charged_inodes.h"
#include "domain/identity_policy.h"
#include "domain/mount_index.h"
#include "model/category.h"
#include "scanner/directory_sums.h"
#include "scanner/scan_tally.h"
#include "walk/directory_nodes.h"

namespace koru {

// What a file is charged to, apart from its root: its category, its mount
// and, for an unclaimed file, the directory key it is collected under.
struct ChargeTarget {
  Category category = Category::other;
  const ChargeMount* mount = nullptr;
  bool collect_other = false;
  std::string other_key;  // raw bytes, when collect_other
};

// The charge targets of the files of one root that may be met again, by
// number, shared by the threads. Numbers stay valid until clear().
class ChargeTargets {
 public:
  std::uint32_t intern(Category category, const ChargeMount* mount, bool collect_other,
                       std::string_view other_key);
  // Not safe while a thread may intern.
  const ChargeTarget& operator[](std::uint32_t number) const { return m_targets[number]; }
  std::size_t size() const { return m_targets.size(); }
  void clear();

 private:
  using Key = std::tuple<Category, const ChargeMount*, bool, std::string>;
  std::mutex m_mutex;
  std::deque<ChargeTarget> m_targets;              // guarded by m_mutex while walking
  absl::flat_hash_map<Key, std::uint32_t> m_find;  // guarded by m_mutex
};

// The facts every thread needs to charge the files of one root; read-only
// while the root is walked, apart from the shared sets it points to.
struct RootChargeContext {
  const MountIndex* mounts = nullptr;
  const IdentityPolicy* identities = nullptr;
  Category root_category = Category::other;
  ChargedInodes* charged = nullptr;
  ChargeTargets* targets = nullptr;
  const DirectoryNodes* nodes = nullptr;
  // With the tree kept: the directories' sums, and the cut in bytes.
  DirectorySums* sums = nullptr;
  std::uint64_t tree_cut = 0;
};

// Bytes collected under one directory key, and the mount of the file charged
// there last in walk order.
struct OtherCharge {
  ByteCounts bytes;
  std::string_view mount;  // points into the MountIndex
  EntryPosition last;
  bool has_last = false;
};

// One thread's share of the charges of one root. Files arrive in any order
// and on any thread; what depends on the walk order (which name of a file
// met twice is charged, the root's first file, the last mount of a directory
// key) is decided from the files' positions, never from timing. A file met
// again at an earlier position moves its charge there, so only the first
// name met so far is ever remembered, by inode.
class FileCharges {
 public:
  explicit FileCharges(std::size_t partition_count = 0);

  // Charges the regular file met at `path` (normalized) and `position`.
  void add(const RootChargeContext& context, std::string_view path, const struct stat& metadata,
           EntryPosition position);

  // Regular files met, repeats included.
  std::uint64_t files() const { return m_files; }

  // Forgets everything, ready for the next root.
  void clear();

 private:
  friend void settle_root(const std::vector<FileCharges*>& shares, const RootChargeContext& context,
                          RootTally& root, ScanTally& tally,
                          const std::vector<CategoryBytes*>& partition_totals);

  void charge(const ChargeMount& mount, Category category, const ByteCounts& bytes);
  void keep_in_tree(const RootChargeContext& context, std::string_view path,
                    const struct stat& metadata, EntryPosition position, const ByteCounts& bytes,
                    bool may_repeat);
  std::uint32_t target(const RootChargeContext& context, Category category,
                       const ChargeMount& mount, bool collect_other, std::string_view other_key);
  void select_device(const RootChargeContext& context, dev_t dev);

  CategoryBytes m_categories{};
  std::vector<CategoryBytes> m_partitions;  // by partition slot
  ByteCounts m_root_bytes;
  absl::flat_hash_map<std::string, OtherCharge> m_other;  // by raw directory key
  std::vector<ByteCounts> m_moved_away;                   // by charge target
  std::vector<std::pair<DirectoryId, ByteCounts>> m_tree_moved_away;
  std::vector<LargeFile> m_large_files;
  std::uint64_t m_files = 0;
  bool m_has_first = false;
  EntryPosition m_first;
  std::string_view m_first_mount;
  DirectoryId m_later_directory = 0;  // a directory whose files come after m_first
  bool m_has_later_directory = false;

  // Files come in long runs from one device and one target.
  bool m_has_device = false;
  dev_t m_dev = 0;
  const DeviceMounts* m_device_mounts = nullptr;
  ChargedInodes::Device* m_device_inodes = nullptr;
  bool m_single_path = false;
  bool m_has_target = false;
  std::uint32_t m_target = 0;
  Category m_target_category = Category::other;
  const ChargeMount* m_target_mount = nullptr;
  bool m_target_collect = false;
  std::string m_target_key;
};

// Adds the shares of one root to the scan: the sums, the root's mount (that
// of its first file in walk order), and each file met again charged once,
// at the position met first; then keeps those files as charged.
void settle_root(const std::vector<FileCharges*>& shares, const RootChargeContext& context,
                 RootTally& root, ScanTally& tally,
                 const std::vector<CategoryBytes*>& partition_totals);

// Adds `bytes` for `key` met at `position` to `other`; with `has_position`,
// the later position in walk order decides the key's mount.
void add_other_charge(absl::flat_hash_map<std::string, OtherCharge>& other, std::string_view key,
                      const ByteCounts& bytes, std::string_view mount, EntryPosition position,
                      bool has_position, const DirectoryNodes& nodes);

}  // namespace koru
