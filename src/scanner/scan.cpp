/*
 * Runs a whole scan and assembles its result document. The mount table and the scan roots give the
 * partitions; the walk over the roots then fills one shared tally, from which the gap figures,
 * summaries, top directories, recommendations and tree are derived. The order matters, because the
 * gap backfill changes the totals the summaries read, and later steps move data out of the tally.
 * Progress goes through a single emitter, and the steady-clock points t0 to t3 mark the phases for
 * the timing section.
 */
#include "scanner/scan.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "domain/mount_table.h"
#include "domain/scan_roots.h"
#include "model/directory_tree.h"
#include "model/meta_object_builder.h"
#include "scanner/deleted_open.h"
#include "scanner/gap_figures.h"
#include "scanner/pending_clean.h"
#include "scanner/progress_emitter.h"
#include "scanner/recommendations.h"
#include "scanner/summaries.h"
#include "scanner/targets.h"
#include "scanner/timestamp.h"
#include "scanner/walk.h"
#include "util/utf8.h"

namespace koru {
namespace {

using Clock = std::chrono::steady_clock;

// The most threads that read the process table for held deleted files.
constexpr std::size_t kProcThreads = 8;

// Where the used space of each device group with a gap is, beyond what the
// roots charged: the walks' findings, the open deleted files from /proc and
// the reserved blocks from statvfs. `gap_mounts` holds the mount each
// group's gap was charged to.
std::vector<GapExplained> explain_gaps(const std::vector<PartitionUsage>& partitions,
                                       const std::vector<GapGroup>& groups,
                                       const std::map<std::string, std::uint64_t>& gap_mounts,
                                       ScanTally& tally) {
  absl::flat_hash_set<dev_t> devices;
  for (const GapGroup& group : groups) {
    devices.insert(group.dev);
  }
  // Resolving descriptors is the kernel's work, not the disk's: it may use
  // more threads than the walk.
  const std::size_t proc_threads =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kProcThreads);
  // One search serves all groups, each taking its device's files below. hardware_concurrency may
  // return 0, which the clamp raises to 1; 32 hardware threads are cut to 8.
  DeletedOpenScan deleted = find_deleted_open("/proc", devices, proc_threads);
  std::vector<GapExplained> explained;
  for (const GapGroup& group : groups) {
    // The first partition's mount is the fallback when none in the group was charged with a gap,
    // so a group must hold at least one partition.
    std::string mount = partitions[group.partitions.front()].mount;
    for (const std::size_t index : group.partitions) {
      if (gap_mounts.contains(partitions[index].mount)) {
        mount = partitions[index].mount;
        break;
      }
    }
    GapMeasures measures;
    if (const std::optional<FsFigures> figures = system_statvfs(mount)) {
      // Blocks that are free but not available to ordinary users: 1000 free and 800 available at
      // 4096 bytes give 819200. The comparison keeps the subtraction from wrapping. If statvfs
      // fails, the field keeps its default.
      measures.reserved = figures->bfree > figures->bavail
                              ? saturating_mul(figures->bfree - figures->bavail, figures->frsize)
                              : 0;
    }
    DeviceGapWalk& walk = tally.gap_walks[group.dev];
    measures.outside_roots = walk.outside_roots;
    // Moved, not copied: the tally gives up its places here, so a device's findings can be
    // explained only once.
    measures.outside_places = std::move(walk.outside_places);
    limit_tree_depth(measures.outside_places);
    sort_tree(measures.outside_places);
    measures.under_mount_points_checked = walk.under_mount_points_checked;
    measures.under_mount_points = walk.under_mount_points;
    measures.hidden_places = std::move(walk.hidden_places);
    measures.deleted_open_checked = deleted.checked;
    measures.deleted_files = std::move(deleted.files[group.dev]);
    measures.directories_and_links = tally.non_regular_blocks[group.dev];
    // The mount stays in its raw bytes for the lookups and statvfs above; only the reported text
    // is converted.
    explained.push_back(explain_gap(group, lossy_utf8(mount), std::move(measures)));
  }
  return explained;
}

// Keeps the order of the records. Paths are converted because file names may hold bytes that are
// not valid UTF-8.
Meta alias_list(const std::vector<AliasRecord>& aliases) {
  Meta list = Meta::array();
  for (const AliasRecord& alias : aliases) {
    Meta record = Meta::object();
    record["kept"] = lossy_utf8(alias.kept);
    record["skipped"] = lossy_utf8(alias.skipped);
    record["reason"] = alias.reason;
    list.push_back(std::move(record));
  }
  return list;
}

}  // namespace

// Reading the mount table, selecting targets and walking can each end the scan early with their
// own error; this function then sends no "done" event.
Result<ScanResult> run_scan(const ScanOptions& options) {
  // Shared by the emitter and the final timing, so progress events and the document count from the
  // same instant.
  const Clock::time_point t0 = Clock::now();
  ProgressEmitter progress(options.progress, t0);
  progress.emit(stage_event("init", "initializing scanner", {}, 0, 0, 0.0));

  const Clock::time_point t1 = Clock::now();
  Result<std::vector<MountEntry>> mounts = read_mount_table(kMountTablePath);
  if (!mounts) {
    return std::move(mounts).error();
  }
  progress.emit(stage_event("partition", "partition metadata loaded", {}, 0, 0, 5.0));

  ScanRoots scan_roots = build_scan_roots(options.mode);
  Result<TargetSelection> targets = select_targets(*mounts, scan_roots.roots, system_statvfs);
  if (!targets) {
    return std::move(targets).error();
  }

  ScanResult result;
  result.timestamp = local_timestamp_now();
  // Only this member is moved out; the mount aliases in `targets` are still read below.
  result.partitions = std::move(targets->partitions);
  for (Category category : kAllCategories) {
    result.categories.push_back(CategoryUsage{category, 0, 0});
  }

  const std::vector<std::string>& roots = scan_roots.roots;
  // A reference into `result`, so everything written to it below is already part of the returned
  // document.
  Meta& meta = result.meta;
  Meta root_texts = Meta::array();
  for (const std::string& root : roots) {
    root_texts.push_back(lossy_utf8(root));
  }
  meta["scan_roots"] = std::move(root_texts);
  meta["scan_mode"] = std::string(scan_mode_name(options.mode));
  // Both alias keys are left out when there is nothing to list, so readers must accept their
  // absence.
  if (!scan_roots.aliases.empty()) {
    meta["scan_root_aliases"] = alias_list(scan_roots.aliases);
  }
  if (!targets->mount_aliases.empty()) {
    meta["partition_mount_aliases"] = alias_list(targets->mount_aliases);
  }

  // Built from the same partition list that the walk, the gap grouping and the backfill receive.
  // Gap groups refer to partitions by index, so the list must not be reordered from here on.
  ScanTally tally = make_scan_tally(result.partitions);

  const RootWeights weights = root_weights(roots);
  MetaObjectBuilder weight_object(weights.size());
  for (const auto& [root, weight] : weights) {
    weight_object.set(root, weight);
  }
  meta["scan_root_weights"] = weight_object.take();

  // At least 1, so the reported total is not zero even without roots.
  const std::int64_t root_count = static_cast<std::int64_t>(std::max<std::size_t>(roots.size(), 1));
  progress.emit(stage_event("scan_roots", "scanning roots", {}, 0, root_count, 8.0));

  const Clock::time_point t2 = Clock::now();
  // Uses the emitter too: a percentage above 85 sent from the walk would hold the "classify" event
  // at that higher value.
  Result<void> walked =
      walk_roots(roots, weights, result.partitions, *mounts, options, tally, progress);
  if (!walked) {
    return std::move(walked).error();
  }
  const std::uint64_t scan_walk_ms = elapsed_ms_since(t2);

  // Taken before the event is sent, so classify_ms includes the time the sink spends on it, as
  // well as everything up to the final clock reading.
  const Clock::time_point t3 = Clock::now();
  progress.emit(stage_event("classify", "materializing category summaries", {}, 0, 0, 85.0));

  std::vector<GapGroup> groups;
  if (options.explain_gap) {
    // Measured before the backfill adds the gap itself to the totals.
    groups = gap_groups(result.partitions, tally.partition_category_totals);
  }
  // Must come before the summaries and top directories, which are built from the tally this
  // changes. The returned map, bytes by mount, also tells explain_gaps which mount of a group was
  // charged.
  const std::map<std::string, std::uint64_t> backfill =
      backfill_unattributed_gap(result.partitions, tally);
  if (options.explain_gap) {
    result.gap_explained = explain_gaps(result.partitions, groups, backfill, tally);
  }
  if (!backfill.empty()) {
    MetaObjectBuilder backfill_object(backfill.size());
    for (const auto& [mount, bytes] : backfill) {
      backfill_object.set(lossy_utf8(mount), bytes);
    }
    meta["other_backfill_by_mount"] = backfill_object.take();
  }
  CategorySummaries summaries = build_category_summaries(tally);
  result.categories = std::move(summaries.categories);
  result.partition_by_category = std::move(summaries.partition_by_category);
  TopDirLists top = build_top_dirs(tally, options.top);
  result.top_dirs = std::move(top.top_dirs);
  result.other_top_dirs = std::move(top.other_top_dirs);

  // Comes after the categories, partitions and other_top_dirs are in place, since the rules read
  // them from `result`.
  result.recommendations = build_recommendations(result, options.threshold_mib, options.mode,
                                                 find_pending_clean_flags());

  meta["scanned_files"] = tally.scanned_files;
  meta["scanned_roots"] = roots.size();
  MetaObjectBuilder elapsed_object(tally.roots.size());
  for (const RootTally& root : tally.roots) {
    elapsed_object.set(lossy_utf8(root.path), root.elapsed_ms);
  }
  meta["root_elapsed_ms"] = elapsed_object.take();
  // Only a tree deeper than any real one leaves directories out this way.
  MetaObjectBuilder too_deep_object(0);
  // Tracks whether a root reported any such directory, so that the key is written only when it has
  // content.
  bool too_deep = false;
  for (const RootTally& root : tally.roots) {
    if (root.too_deep > 0) {
      too_deep_object.set(lossy_utf8(root.path), root.too_deep);
      too_deep = true;
    }
  }
  if (too_deep) {
    meta[std::string(kSkippedTooDeepKey)] = too_deep_object.take();
  }

  // One reading ends all the intervals below, which keeps them consistent with each other.
  const Clock::time_point now = Clock::now();
  const std::uint64_t elapsed_ms = elapsed_ms_between(t0, now);
  const std::uint64_t classify_ms = elapsed_ms_between(t3, now);
  const std::uint64_t since_t1 = elapsed_ms_between(t1, now);
  // Everything since t1 except the walk: 5000 ms with a walk of 4200 leaves 800. This includes the
  // classification, so collect_ms and classify_ms overlap and must not be added up. The check
  // prevents an unsigned wrap.
  const std::uint64_t collect_ms = since_t1 > scan_walk_ms ? since_t1 - scan_walk_ms : 0;
  Meta timing = Meta::object();
  // Both stamps are taken here, at the end, as the document defines them:
  // when the scan began is told by `elapsed_ms` and the document's
  // `timestamp`, not by `started_at`.
  timing["started_at"] = local_timestamp_now();
  timing["finished_at"] = local_timestamp_now();
  timing["elapsed_ms"] = elapsed_ms;
  timing["collect_ms"] = collect_ms;
  timing["scan_walk_ms"] = scan_walk_ms;
  timing["classify_ms"] = classify_ms;
  // A scan shorter than one millisecond reports 0 instead of dividing by zero. Otherwise 3000
  // files in 1500 ms give 2000 per second.
  timing["files_per_second"] = elapsed_ms == 0 ? 0.0
                                               : static_cast<double>(tally.scanned_files) /
                                                     (static_cast<double>(elapsed_ms) / 1000.0);
  meta["timing"] = std::move(timing);
  if (options.tree) {
    // Merged and re-sorted here because the document reader insists on each
    // converted name once and in tree order; the depth limit keeps the
    // document readable.
    limit_tree_depth(tally.tree);
    merge_same_names(tally.tree);
    sort_tree(tally.tree);
    // The last use of the tally's tree; the file count read below is not affected by the move.
    result.tree = std::move(tally.tree);
    meta[std::string(kTreeMinMibKey)] = options.tree_min_mib;
  } else if (options.explain_gap) {
    // The cut of the places outside the roots, for diff.
    meta[std::string(kTreeMinMibKey)] = options.tree_min_mib;
  }

  ProgressEvent done = stage_event("done", "scan done", {}, tally.scanned_files, 0, 100.0);
  done.finished = true;
  // Sent before the return, so the sink sees the finished event before the caller has the result.
  progress.emit(std::move(done));
  return result;
}

}  // namespace koru
