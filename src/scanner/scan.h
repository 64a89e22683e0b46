#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "domain/scan_mode.h"
#include "model/scan_result.h"
#include "scanner/progress_event.h"
#include "scanner/scan_defaults.h"
#include "tree/root_trees.h"
#include "util/result.h"

namespace koru {

// Options of one scan, filled by the driver.
struct ScanOptions {
  std::size_t top = kDefaultTop;  // entries kept in top_dirs and other_top_dirs
  // Threads walking each root; 1 walks on the calling thread.
  std::size_t workers = kDefaultWorkers;
  std::uint64_t file_batch = kDefaultFileBatch;       // progress stride of the walk; at least 1
  ProgressSink progress;                              // empty when progress is off
  std::shared_ptr<const std::atomic<bool>> cancel;    // set by an embedding program to stop
  std::int32_t threshold_mib = kDefaultThresholdMib;  // positive; for the recommendations
  ScanMode mode = ScanMode::full;
  bool tree = false;                // keep the directory tree in the document
  std::uint64_t tree_min_mib = 64;  // the tree's cut in MiB; from 1 to kTreeMinMibMax
  RootTrees* root_trees = nullptr;  // takes every root's whole tree when set
  bool explain_gap = false;         // find where the used space beyond the roots is
};

// The member of `meta` that counts, by root, the directories left out
// because they lie deeper below the root than any real tree
// (TreeWalker::kMaxDepth levels); present only when some were.
inline constexpr std::string_view kSkippedTooDeepKey = "skipped_too_deep";

// Runs one whole scan of this system and returns the complete document, or
// fails with the mount table error, "no target partitions found" or
// "scan cancelled".
Result<ScanResult> run_scan(const ScanOptions& options);

}  // namespace koru
