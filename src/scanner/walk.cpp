#include "scanner/walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include <absl/container/flat_hash_set.h>
#include <absl/strings/string_view.h>

#include "scanner/classify.h"
#include "scanner/parallel_walker.h"
#include "scanner/path.h"
#include "scanner/walker.h"
#include "scanner/worker_charges.h"
#include "util/utf8.h"

namespace koru {
namespace {

// The visited set starts large enough for a small system without rehashing.
constexpr std::size_t kVisitedInitialCapacity = 16384;

constexpr std::uint64_t kUnknownRootWeight = 8;

// This abseil build has its own string_view type; its hash tables look up by it.
absl::string_view as_absl(std::string_view text) {
  return absl::string_view(text.data(), text.size());
}

// What the walk knows about one device: where its files are charged and which
// of its inodes were already charged.
struct DeviceState {
  const DeviceMounts* mounts = nullptr;
  VisitedInodes visited;
};

// Charges the regular files of one scan; the walker hands it each file.
class FileAccountant {
 public:
  FileAccountant(const std::vector<PartitionUsage>& partitions, const ScanOptions& options,
                 ScanTally& tally, ProgressEmitter& progress, std::uint64_t total_weight)
      : m_mount_index(partitions),
        m_file_batch(std::max<std::uint64_t>(options.file_batch, 1)),
        m_tally(tally),
        m_progress(progress),
        m_total_weight(total_weight) {
    for (const std::string& mount : m_mount_index.partition_mounts()) {
      const auto found = m_tally.partition_category_totals.find(mount);
      m_partition_totals.push_back(
          found == m_tally.partition_category_totals.end() ? nullptr : &found->second);
    }
  }

  void begin_root(RootTally& root, const std::string& display, std::uint64_t weight,
                  std::uint64_t finished_roots) {
    m_root = &root;
    m_root_display = &display;
    m_root_weight = weight;
    m_finished_roots = finished_roots;
  }

  void charge(std::string_view path, const struct stat& metadata) {
    DeviceState& device = device_state(metadata.st_dev);
    const ChargeMount& mount = resolve_file_mount(path, *device.mounts);
    if (m_root->mount.empty()) {
      m_root->mount.assign(mount.text);
    }
    const Category file_category = classify_path(path);
    const Category category = file_category == Category::other ? m_root->category : file_category;
    const std::uint64_t physical =
        saturating_mul(static_cast<std::uint64_t>(metadata.st_blocks), 512);
    const std::uint64_t logical = static_cast<std::uint64_t>(metadata.st_size);

    // Every file goes through the set, whatever its link count: a tree that
    // changes under the walk can show a file with one link twice.
    if (device.visited.insert(metadata.st_ino)) {
      m_tally.category_totals[category_index(category)].add(physical, logical);
      if (mount.partition != kNoPartition && m_partition_totals[mount.partition] != nullptr) {
        (*m_partition_totals[mount.partition])[category_index(category)].add(physical, logical);
      }
      m_root->bytes.add(physical, logical);
      if (m_root->category == Category::other && file_category == Category::other) {
        collect_other(path, mount.text, physical, logical);
      }
    }

    ++m_root->files;
    ++m_tally.scanned_files;
    if (m_tally.scanned_files % m_file_batch == 0) {
      m_progress.emit(stage_event("scan_files", "scanning files", *m_root_display,
                                  m_tally.scanned_files, 0,
                                  scan_files_percent(m_root->files, m_root_weight, m_file_batch,
                                                     m_finished_roots, m_total_weight)));
    }
  }

 private:
  DeviceState& device_state(dev_t dev) {
    // Files come in long runs from one device, so the last answer is kept.
    if (m_last_device != nullptr && dev == m_last_dev) {
      return *m_last_device;
    }
    std::unique_ptr<DeviceState>& slot = m_devices[dev];
    if (!slot) {
      slot = make_device_state(dev);
    }
    m_last_dev = dev;
    m_last_device = slot.get();
    return *slot;
  }

  std::unique_ptr<DeviceState> make_device_state(dev_t dev) {
    auto state = std::make_unique<DeviceState>();
    state->mounts = &m_mount_index.device(dev);
    if (m_devices.size() == 1) {
      state->visited.reserve(kVisitedInitialCapacity);
    }
    return state;
  }

  void collect_other(std::string_view path, std::string_view mount, std::uint64_t physical,
                     std::uint64_t logical) {
    const std::string_view key = other_dir_key(path, mount);
    auto found = m_tally.other_dirs.end();
    if (is_valid_utf8(key)) {
      found = m_tally.other_dirs.find(as_absl(key));
      if (found == m_tally.other_dirs.end()) {
        found = m_tally.other_dirs.try_emplace(std::string(key)).first;
      }
    } else {
      found = m_tally.other_dirs.try_emplace(lossy_utf8(key)).first;
    }
    OtherDirTally& entry = found->second;
    entry.bytes.add(physical, logical);
    if (entry.mount != mount) {
      entry.mount.assign(mount);
    }
  }

  MountIndex m_mount_index;
  std::vector<CategoryBytes*> m_partition_totals;  // by partition slot; null without an entry
  // A stride of 0 from an embedding caller would divide by zero; 1 is the nearest sound value.
  std::uint64_t m_file_batch;
  ScanTally& m_tally;
  ProgressEmitter& m_progress;
  std::uint64_t m_total_weight;
  absl::flat_hash_map<dev_t, std::unique_ptr<DeviceState>> m_devices;
  dev_t m_last_dev = 0;
  DeviceState* m_last_device = nullptr;
  RootTally* m_root = nullptr;
  const std::string* m_root_display = nullptr;
  std::uint64_t m_root_weight = 0;
  std::uint64_t m_finished_roots = 0;
};

Error cancelled_error() {
  return make_error("scan cancelled");
}

}  // namespace

ScanTally make_scan_tally(const std::vector<PartitionUsage>& partitions) {
  ScanTally tally;
  for (const PartitionUsage& partition : partitions) {
    tally.partition_category_totals.try_emplace(partition.mount);
  }
  return tally;
}

double scan_files_percent(std::uint64_t files, std::uint64_t weight, std::uint64_t file_batch,
                          std::uint64_t finished_roots, std::uint64_t total_weight) {
  const double expected =
      static_cast<double>(std::max<std::uint64_t>(weight, 6)) * static_cast<double>(file_batch);
  const double share = std::min(static_cast<double>(files) / expected, 0.95);
  const double progress =
      (share * static_cast<double>(weight) + 10.0 * static_cast<double>(finished_roots)) /
      static_cast<double>(std::max<std::uint64_t>(total_weight, 1));
  return 10.0 + 70.0 * std::clamp(progress, 0.0, 1.0);
}

namespace {

// Counts the files of a parallel walk and emits the scan_files events in
// order, one whole event at a time, each at an exact multiple of the batch,
// as the sequential walk does.
class SharedFileProgress {
 public:
  SharedFileProgress(ProgressEmitter& progress, std::uint64_t file_batch,
                     std::uint64_t total_weight)
      : m_progress(progress), m_file_batch(file_batch), m_total_weight(total_weight) {}

  // Called between roots only.
  void begin_root(const std::string& display, std::uint64_t weight, std::uint64_t finished_roots) {
    m_display = &display;
    m_weight = weight;
    m_finished_roots = finished_roots;
    m_files_before_root = m_files;
  }

  // Adds `files` met by one thread; safe from any thread.
  void add(std::uint64_t files) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_files += files;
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
  WorkerCharges charges;
  std::uint64_t unreported_files = 0;
};

// Files a thread counts before it reports them to the shared progress.
constexpr std::uint64_t kProgressStride = 64;

// Runs the root loop around `walk_root`, which walks one root into its tally
// and returns false when cancelled.
template <typename WalkRoot>
Result<void> for_each_root(const std::vector<std::string>& roots, const RootWeights& weights,
                           const ScanOptions& options, ScanTally& tally, ProgressEmitter& progress,
                           WalkRoot walk_root) {
  const std::atomic<bool>* cancel = options.cancel.get();
  const std::int64_t root_count = static_cast<std::int64_t>(std::max<std::size_t>(roots.size(), 1));
  absl::flat_hash_map<std::string, std::size_t> root_slots;  // root path -> index in tally.roots
  for (std::size_t i = 0; i < tally.roots.size(); ++i) {
    root_slots.try_emplace(tally.roots[i].path, i);
  }
  std::uint64_t finished = 0;
  for (const std::string& root : roots) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      return cancelled_error();
    }
    const std::string display = lossy_utf8(root);
    const auto weight_entry = weights.find(display);
    const std::uint64_t weight =
        weight_entry == weights.end() ? kUnknownRootWeight : weight_entry->second;
    const auto started = std::chrono::steady_clock::now();
    RootTally root_tally;
    root_tally.path = root;
    root_tally.category = classify_path(root);

    progress.emit(
        stage_event("scan_root_start", "starting root scan", display, finished, root_count, 10.0));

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

  if (options.workers <= 1) {
    FileAccountant accountant(partitions, options, tally, progress, total_weight);
    TreeWalker walker(cancel);
    return for_each_root(roots, weights, options, tally, progress,
                         [&](RootTally& root, const std::string& display, std::uint64_t weight,
                             std::uint64_t finished) {
                           accountant.begin_root(root, display, weight, finished);
                           return walker.walk(
                               root.path, [&](std::string_view path, const struct stat& metadata) {
                                 accountant.charge(path, metadata);
                               });
                         });
  }

  const IdentityPolicy identities(mounts, resolve_real_roots(roots));
  const MountIndex mount_index(partitions);
  std::vector<CategoryBytes*> partition_totals;
  for (const std::string& mount : mount_index.partition_mounts()) {
    const auto found = tally.partition_category_totals.find(mount);
    partition_totals.push_back(found == tally.partition_category_totals.end() ? nullptr
                                                                              : &found->second);
  }
  SharedFileProgress file_progress(progress, std::max<std::uint64_t>(options.file_batch, 1),
                                   total_weight);
  ParallelTreeWalker walker(options.workers, cancel);
  std::vector<std::unique_ptr<ThreadShare>> shares;
  std::vector<WorkerCharges*> charges;
  for (std::size_t i = 0; i < walker.threads(); ++i) {
    shares.push_back(std::make_unique<ThreadShare>(partition_totals.size()));
    charges.push_back(&shares.back()->charges);
  }
  VisitedInodeSet visited;
  return for_each_root(
      roots, weights, options, tally, progress,
      [&](RootTally& root, const std::string& display, std::uint64_t weight,
          std::uint64_t finished) {
        const RootChargeContext context{&mount_index, &identities, root.category, &visited};
        file_progress.begin_root(display, weight, finished);
        const bool completed =
            walker.walk(root.path, [&](std::size_t thread, std::string_view path,
                                       const struct stat& metadata, EntryPosition position) {
              ThreadShare& share = *shares[thread];
              share.charges.add(context, path, metadata, position);
              if (++share.unreported_files == kProgressStride) {
                file_progress.add(share.unreported_files);
                share.unreported_files = 0;
              }
            });
        if (!completed) {
          return false;
        }
        for (const std::unique_ptr<ThreadShare>& share : shares) {
          file_progress.add(share->unreported_files);
          share->unreported_files = 0;
        }
        settle_root(charges, root, tally, visited, partition_totals);
        tally.scanned_files += root.files;
        for (WorkerCharges* share : charges) {
          share->clear();
        }
        return true;
      });
}

}  // namespace koru
