#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "model/category.h"
#include "scanner/byte_counts.h"
#include "scanner/identity_policy.h"
#include "scanner/mount_index.h"
#include "scanner/order_key.h"
#include "scanner/scan_tally.h"
#include "scanner/visited_inodes.h"

namespace koru {

// The facts every thread needs to charge the files of one root; read-only
// while the root is walked.
struct RootChargeContext {
  const MountIndex* mounts = nullptr;
  const IdentityPolicy* identities = nullptr;
  Category root_category = Category::other;
  // Files charged so far in the scan; shared by the threads. Null only in
  // tests that charge a single share.
  VisitedInodeSet* visited = nullptr;
};

// Bytes collected under one directory key, and the mount of the file charged
// there last in walk order.
struct OtherCharge {
  ByteCounts bytes;
  std::string_view mount;  // points into the MountIndex
  EntryPosition last;
};

// One thread's share of the charges of one root. Files arrive in any order;
// what depends on the walk order (which name of a repeated file is charged,
// the root's first file, the last mount of a directory key) is decided from
// the files' positions when the shares are settled, never from timing.
class WorkerCharges {
 public:
  explicit WorkerCharges(std::size_t partition_count = 0);

  // Charges the regular file met at `path` (normalized) and `position`, or,
  // when it may be met again, keeps it for settle_root to resolve.
  void add(const RootChargeContext& context, std::string_view path, const struct stat& metadata,
           EntryPosition position);

  // Regular files met, repeats included.
  std::uint64_t files() const { return m_files; }

  // Forgets everything, ready for the next root.
  void clear();

 private:
  friend void settle_root(std::vector<WorkerCharges*>& workers, RootTally& root, ScanTally& tally,
                          VisitedInodeSet& visited,
                          const std::vector<CategoryBytes*>& partition_totals);

  // A file that may be met under several names or paths: charged at the
  // position met first, unless an earlier root charged it.
  struct Repeat {
    dev_t dev;
    ino_t ino;
    EntryPosition position;
    ByteCounts bytes;
    const ChargeMount* mount;
    Category category;
    bool collect_other;
    std::string other_key;  // raw directory key when collect_other
  };

  const DeviceMounts& device(const MountIndex& mounts, dev_t dev);

  CategoryBytes m_categories{};
  std::vector<CategoryBytes> m_partitions;  // by partition slot
  ByteCounts m_root_bytes;
  absl::flat_hash_map<std::string, OtherCharge> m_other;  // by raw directory key
  std::vector<Repeat> m_repeats;
  std::uint64_t m_files = 0;
  bool m_has_first = false;
  EntryPosition m_first;
  std::string_view m_first_mount;
  dev_t m_last_dev = 0;
  const DeviceMounts* m_last_device = nullptr;
};

// Adds the shares of one root to the scan: the sums, the root's mount (that
// of its first file in walk order), and each repeated file charged once, at
// the position met first, unless `visited` shows an earlier root charged it.
void settle_root(std::vector<WorkerCharges*>& workers, RootTally& root, ScanTally& tally,
                 VisitedInodeSet& visited, const std::vector<CategoryBytes*>& partition_totals);

// Adds `bytes` for `key` met at `position` to `other`, keeping the mount of
// the later position.
void add_other_charge(absl::flat_hash_map<std::string, OtherCharge>& other, std::string_view key,
                      const ByteCounts& bytes, std::string_view mount, EntryPosition position);

}  // namespace koru
