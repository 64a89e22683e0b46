#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "domain/mount_index.h"
#include "domain/mount_table.h"
#include "domain/scan_roots.h"
#include "model/scan_result.h"
#include "scanner/progress_emitter.h"
#include "scanner/scan.h"
#include "scanner/scan_tally.h"
#include "util/result.h"

namespace koru {

// Fresh tallies: every category at zero, one zeroed entry per partition mount.
ScanTally make_scan_tally(const std::vector<PartitionUsage>& partitions);

// Overall percentage after `files` files of a root of weight `weight`, with
// `finished_roots` roots done and total weight `total_weight`.
double scan_files_percent(std::uint64_t files, std::uint64_t weight, std::uint64_t file_batch,
                          std::uint64_t finished_roots, std::uint64_t total_weight);

// Walks `roots` (normalized) one after another and charges every regular file
// to `tally`, reporting progress through `progress`. With `options.workers`
// above 1 that many threads share the walk of each root; the tallies and the
// progress events are the same as those of the sequential walk. `mounts`, the
// mount table, tells which files may be met twice and so must be remembered.
// With `options.root_trees` set, each root's whole tree goes to it once the
// root is walked. Fails with "scan cancelled", or with the failure of
// `options.root_trees`.
Result<void> walk_roots(const std::vector<std::string>& roots, const RootWeights& weights,
                        const std::vector<PartitionUsage>& partitions,
                        const std::vector<MountEntry>& mounts, const ScanOptions& options,
                        ScanTally& tally, ProgressEmitter& progress);

}  // namespace koru
