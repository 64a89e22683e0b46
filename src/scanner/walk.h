#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "model/scan_result.h"
#include "scanner/mount_index.h"
#include "scanner/progress_emitter.h"
#include "scanner/scan.h"
#include "scanner/scan_roots.h"
#include "scanner/scan_tally.h"
#include "util/result.h"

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

// Fresh tallies: every category at zero, one zeroed entry per partition mount.
ScanTally make_scan_tally(const std::vector<PartitionUsage>& partitions);

// Overall percentage after `files` files of a root of weight `weight`, with
// `finished_roots` roots done and total weight `total_weight`.
double scan_files_percent(std::uint64_t files, std::uint64_t weight, std::uint64_t file_batch,
                          std::uint64_t finished_roots, std::uint64_t total_weight);

// Walks `roots` in order and charges every regular file to `tally`, reporting
// progress through `progress`. Fails only with "scan cancelled".
Result<void> walk_roots(const std::vector<std::string>& roots, const RootWeights& weights,
                        const std::vector<PartitionUsage>& partitions, const ScanOptions& options,
                        ScanTally& tally, ProgressEmitter& progress);

}  // namespace koru
