#include "scanner/walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "domain/charged_inodes.h"
#include "domain/classify.h"
#include "domain/identity_policy.h"
#include "scanner/file_charges.h"
#include "scanner/gap_figures.h"
#include "scanner/gap_walks.h"
#include "scanner/non_regular_blocks.h"
#include "tree/entry_spool.h"
#include "util/path.h"
#include "util/utf8.h"
#include "walk/tree_walker.h"

namespace koru {
namespace {

// Stands in for a root that `weights` does not list, both in the total and in the root's own
// share, so the two stay on one scale.
constexpr std::uint64_t kUnknownRootWeight = 8;

Error cancelled_error() {
  return make_error("scan cancelled");
}

}  // namespace

ScanTally make_scan_tally(const std::vector<PartitionUsage>& partitions) {
  ScanTally tally;
  for (const PartitionUsage& partition : partitions) {
    // walk_roots looks these entries up by mount and passes a null total for a mount it does not
    // find, so they have to exist before the walk.
    tally.partition_category_totals.try_emplace(partition.mount);
  }
  return tally;
}

double scan_files_percent(std::uint64_t files, std::uint64_t weight, std::uint64_t file_batch,
                          std::uint64_t finished_roots, std::uint64_t total_weight) {
  // A weight below 6 counts as 6 here, so a light root still needs six batches of files to reach a
  // full share.
  const double expected =
      static_cast<double>(std::max<std::uint64_t>(weight, 6)) * static_cast<double>(file_batch);
  const double share = std::min(static_cast<double>(files) / expected, 0.95);
  // A finished root adds 10 whatever its weight; the current one adds at most 0.95 of its weight.
  // With 20000 files, weight 8, batch 10000, one finished root and total weight 20, the share is
  // 0.25, progress is (2 + 10) / 20 = 0.6 and the result is 52.
  const double progress =
      (share * static_cast<double>(weight) + 10.0 * static_cast<double>(finished_roots)) /
      static_cast<double>(std::max<std::uint64_t>(total_weight, 1));
  // The clamp keeps the result between 10 and 80 even when the finished roots add up to more than
  // the total weight.
  return 10.0 + 70.0 * std::clamp(progress, 0.0, 1.0);
}

namespace {

// Counts the files of a parallel walk and emits the scan_files events in
// order, one whole event at a time, each at an exact multiple of the batch,
// as the sequential walk does.
class SharedFileProgress {
 public:
  // With `shared` false only one thread adds, and no lock is taken.
  SharedFileProgress(ProgressEmitter& progress, std::uint64_t file_batch,
                     std::uint64_t total_weight, bool shared)
      : m_progress(progress),
        m_file_batch(file_batch),
        m_total_weight(total_weight),
        m_shared(shared) {}

  // Called between roots only.
  void begin_root(const std::string& display, std::uint64_t weight, std::uint64_t finished_roots) {
    // Only the address is kept, so the string must live until the root's last add; for_each_root
    // holds it for the whole iteration.
    m_display = &display;
    m_weight = weight;
    m_finished_roots = finished_roots;
    // Correct only once every thread's leftover count has been added, which the lambda in
    // walk_roots does at the end of each root.
    m_files_before_root = m_files;
  }

  // Adds `files` met by one thread; safe from any thread.
  void add(std::uint64_t files) {
    std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
    if (m_shared) {
      lock.lock();
    }
    m_files += files;
    // One add can cross several multiples, or none. With a batch of 10, adding 64 to an empty
    // count emits events for 10 to 60 and leaves 70 as the next. A batch of 0 would never leave
    // this loop, so walk_roots passes at least 1.
    while (m_next_event <= m_files) {
      m_progress.emit(
          stage_event("scan_files", "scanning files", *m_display, m_next_event, 0,
                      scan_files_percent(m_next_event - m_files_before_root, m_weight, m_file_batch,
                                         m_finished_roots, m_total_weight)));
      m_next_event += m_file_batch;
    }
  }

 private:
  ProgressEmitter& m_progress;
  const std::uint64_t m_file_batch;
  const std::uint64_t m_total_weight;
  const bool m_shared;
  std::mutex m_mutex;
  std::uint64_t m_files = 0;  // guarded by m_mutex from here on
  std::uint64_t m_next_event = m_file_batch;
  const std::string* m_display = nullptr;
  std::uint64_t m_weight = 0;
  std::uint64_t m_finished_roots = 0;
  std::uint64_t m_files_before_root = 0;
};

// What one walking thread keeps, apart from the others' cache lines.
struct alignas(64) ThreadShare {
  explicit ThreadShare(std::size_t partition_count) : charges(partition_count) {}
  FileCharges charges;
  std::uint64_t unreported_files = 0;
};

// Files a thread counts before it reports them to the shared progress; a
// single thread reports each file, so events come exactly where they fall.
constexpr std::uint64_t kSharedProgressStride = 64;

// Runs the root loop around `walk_root`, which walks one root into its tally
// and returns false when cancelled.
template <typename WalkRoot>
Result<void> for_each_root(const std::vector<std::string>& roots, const RootWeights& weights,
                           const ScanOptions& options, ScanTally& tally, ProgressEmitter& progress,
                           WalkRoot walk_root) {
  const std::atomic<bool>* cancel = options.cancel.get();
  const std::int64_t root_count = static_cast<std::int64_t>(std::max<std::size_t>(roots.size(), 1));
  absl::flat_hash_map<std::string, std::size_t> root_slots;  // root path -> index in tally.roots
  // Roots already in the tally are indexed too, so walking one of them again overwrites its entry
  // instead of adding a second.
  for (std::size_t i = 0; i < tally.roots.size(); ++i) {
    root_slots.try_emplace(tally.roots[i].path, i);
  }
  std::uint64_t finished = 0;
  for (const std::string& root : roots) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      return cancelled_error();
    }
    const std::string display = lossy_utf8(root);
    // Weights are keyed by display text, while the walk and the slots use the raw root path.
    const auto weight_entry = weights.find(display);
    const std::uint64_t weight =
        weight_entry == weights.end() ? kUnknownRootWeight : weight_entry->second;
    const auto started = std::chrono::steady_clock::now();
    RootTally root_tally;
    root_tally.path = root;
    root_tally.category = classify_path(root);

    progress.emit(
        stage_event("scan_root_start", "starting root scan", display, finished, root_count, 10.0));

    // False means stop for whatever reason; walk_roots replaces this error when the cause was a
    // tree failure.
    if (!walk_root(root_tally, display, weight, finished)) {
      return cancelled_error();
    }
    root_tally.elapsed_ms = elapsed_ms_since(started);
    // A later root with an equal path replaces the earlier values in place.
    const auto [slot, inserted] = root_slots.try_emplace(root, tally.roots.size());
    if (inserted) {
      tally.roots.push_back(std::move(root_tally));
    } else {
      tally.roots[slot->second] = std::move(root_tally);
    }
    ++finished;

    // Unlike scan_files_percent, this goes by the number of roots and ignores weights: one of four
    // done gives 27.5.
    progress.emit(
        stage_event("scan_root_done", "root scan done", display, finished, root_count,
                    10.0 + 70.0 * static_cast<double>(finished) / static_cast<double>(root_count)));
  }
  return {};
}

}  // namespace

Result<void> walk_roots(const std::vector<std::string>& roots, const RootWeights& weights,
                        const std::vector<PartitionUsage>& partitions,
                        const std::vector<MountEntry>& mounts, const ScanOptions& options,
                        ScanTally& tally, ProgressEmitter& progress) {
  const std::atomic<bool>* cancel = options.cancel.get();
  std::uint64_t total_weight = 0;
  for (const std::string& root : roots) {
    const auto found = weights.find(lossy_utf8(root));
    total_weight += found == weights.end() ? kUnknownRootWeight : found->second;
  }
  total_weight = std::max<std::uint64_t>(total_weight, 1);

  const std::vector<std::string> real_roots = resolve_real_roots(roots);
  const IdentityPolicy identities(mounts, real_roots, path_devices(real_roots));
  const MountIndex mount_index(partitions);
  std::vector<CategoryBytes*> partition_totals;
  for (const std::string& mount : mount_index.partition_mounts()) {
    const auto found = tally.partition_category_totals.find(mount);
    partition_totals.push_back(found == tally.partition_category_totals.end() ? nullptr
                                                                              : &found->second);
  }
  TreeWalker walker(std::max<std::size_t>(options.workers, 1), cancel);
  const bool shared = walker.threads() > 1;
  const std::uint64_t stride = shared ? kSharedProgressStride : 1;
  SharedFileProgress file_progress(progress, std::max<std::uint64_t>(options.file_batch, 1),
                                   total_weight, shared);
  std::vector<std::unique_ptr<ThreadShare>> shares;
  std::vector<FileCharges*> charges;
  for (std::size_t i = 0; i < walker.threads(); ++i) {
    shares.push_back(std::make_unique<ThreadShare>(partition_totals.size()));
    charges.push_back(&shares.back()->charges);
  }
  ChargedInodes charged(shared);
  ChargeTargets targets;
  std::unique_ptr<DirectorySums> sums;
  if (options.tree) {
    sums = std::make_unique<DirectorySums>();
  }
  const std::uint64_t tree_cut =
      saturating_mul(std::max<std::uint64_t>(options.tree_min_mib, 1), 1024 * 1024);
  std::unique_ptr<EntrySpool> spool;
  std::optional<Error> tree_failure;
  if (options.root_trees != nullptr) {
    Result<void> begun = options.root_trees->begin(roots);
    if (!begun) {
      return begun;
    }
    Result<std::unique_ptr<EntrySpool>> made = EntrySpool::create(
        walker.threads(), [&options] { return options.root_trees->open_scratch(); });
    if (!made) {
      return std::move(made).error();
    }
    spool = std::move(*made);
    // Kernel file systems below a root (a /proc mounted there) are marked
    // excluded in the export and their files left out, as the browser does;
    // the walk still counts them, so the document's figures stay the same.
    spool->exclude_kernel_filesystems();
    walker.observe(spool.get());
  }
  std::unique_ptr<NonRegularBlocks> blocks;
  if (options.explain_gap) {
    // The metadata of every entry is read anyway once every entry is
    // observed; the blocks of what is not a regular file come with it.
    blocks = std::make_unique<NonRegularBlocks>(walker.threads(), &identities);
    blocks->forward_to(spool.get());
    walker.observe(blocks.get());
  }
  Result<void> walked = for_each_root(
      roots, weights, options, tally, progress,
      [&](RootTally& root, const std::string& display, std::uint64_t weight,
          std::uint64_t finished) {
        const RootChargeContext context{&mount_index, &identities,     root.category, &charged,
                                        &targets,     &walker.nodes(), sums.get(),    tree_cut};
        file_progress.begin_root(display, weight, finished);
        const bool completed = walker.walk(
            root.path,
            [&](std::size_t thread, std::string_view path, const struct stat& metadata,
                EntryPosition position) {
              ThreadShare& share = *shares[thread];
              share.charges.add(context, path, metadata, position);
              if (++share.unreported_files == stride) {
                file_progress.add(share.unreported_files);
                share.unreported_files = 0;
              }
            },
            confining_home(root.path));
        if (!completed) {
          return false;
        }
        root.too_deep = walker.counts().too_deep;
        if (spool) {
          // The whole tree goes out before the next walk reuses the nodes.
          RootTrees& trees = *options.root_trees;
          TreeSink& sink = trees.root_sink(root.path);
          Result<void> fed = spool->replay(walker.nodes(), root.path, sink);
          const bool sink_failed = sink.failure().has_value();
          Result<void> ended = trees.end_root();
          spool->clear();
          if (!fed || !ended) {
            // The sink's own account of its failure, else the spool's.
            tree_failure = !fed && !sink_failed ? fed.error()
                           : !ended             ? ended.error()
                                                : fed.error();
            return false;
          }
        }
        for (const std::unique_ptr<ThreadShare>& share : shares) {
          file_progress.add(share->unreported_files);
          share->unreported_files = 0;
        }
        settle_root(charges, context, root, tally, partition_totals);
        if (sums) {
          sums->clear(walker.nodes().limit());
        }
        tally.scanned_files += root.files;
        for (FileCharges* share : charges) {
          share->clear();
        }
        targets.clear();
        return true;
      });
  if (tree_failure) {
    return *tree_failure;
  }
  if (walked && blocks) {
    blocks->forward_to(nullptr);
    walker.observe(blocks.get());
    std::vector<GapWalkTarget> gap_targets;
    for (const GapGroup& group : gap_groups(partitions, tally.partition_category_totals)) {
      for (const std::size_t index : group.partitions) {
        if (!partitions[index].scoped) {
          gap_targets.push_back(GapWalkTarget{group.dev, normalize_path(partitions[index].mount)});
        }
      }
    }
    const GapWalkContext gap_context{&mounts, &roots, tree_cut};
    tally.gap_walks = walk_gap_parts(walker, charged, *blocks, gap_targets, gap_context);
    tally.non_regular_blocks = blocks->totals();
    walker.observe(nullptr);
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      return cancelled_error();
    }
  }
  if (walked && options.tree) {
    for (RootTally& root : tally.roots) {
      if (root.tree) {
        tally.tree.push_back(std::move(*root.tree));
        root.tree.reset();
      }
    }
  }
  return walked;
}

}  // namespace koru
