/*
 * Adds up the space taken by the files of one scan root when several threads share the walk. Each
 * thread charges into its own WorkerCharges and sets aside files that may turn up again, with all
 * that is needed to charge them later. settle_root then merges the shares, charges each set-aside
 * inode at most once and adds the sums to the scan tally. Mounts and the names of set-aside files
 * are picked by comparing positions, so the order in which shares are merged does not matter. A
 * share has to be cleared before it serves the next root.
 */
#include "scanner/worker_charges.h"

#include <utility>

#include <absl/strings/string_view.h>

#include "scanner/classify.h"
#include "util/utf8.h"

namespace koru {
namespace {

// This abseil build has its own string_view type; its hash tables look up by it.
absl::string_view as_absl(std::string_view text) {
  return absl::string_view(text.data(), text.size());
}

// Inode numbers are unique only within one device, so both fields form the key.
struct FileIdentity {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileIdentity&) const = default;
  template <typename H>
  friend H AbslHashValue(H state, const FileIdentity& identity) {
    return H::combine(std::move(state), identity.dev, identity.ino);
  }
};

void add_to(CategoryBytes& totals, Category category, const ByteCounts& bytes) {
  totals[category_index(category)].add(bytes);
}

}  // namespace

// The position, not the call order, picks the mount: a charge from an earlier position adds its
// bytes but leaves `mount` and `last` alone. The mount is stored as a view, so its text must
// outlive the map.
void add_other_charge(absl::flat_hash_map<std::string, OtherCharge>& other, std::string_view key,
                      const ByteCounts& bytes, std::string_view mount, EntryPosition position) {
  auto found = other.find(as_absl(key));
  if (found == other.end()) {
    other.try_emplace(std::string(key), OtherCharge{bytes, mount, position});
    return;
  }
  OtherCharge& entry = found->second;
  entry.bytes.add(bytes);
  if (walks_before(entry.last, position)) {
    entry.last = position;
    entry.mount = mount;
  }
}

WorkerCharges::WorkerCharges(std::size_t partition_count) : m_partitions(partition_count) {}

// The cache is keyed by `dev` alone and survives clear(), so one object has to keep using the same
// MountIndex, whose entries must stay in place.
const DeviceMounts& WorkerCharges::device(const MountIndex& mounts, dev_t dev) {
  // Files come in long runs from one device, so the last answer is kept.
  if (m_last_device == nullptr || dev != m_last_dev) {
    m_last_device = &mounts.device(dev);
    m_last_dev = dev;
  }
  return *m_last_device;
}

void WorkerCharges::add(const RootChargeContext& context, std::string_view path,
                        const struct stat& metadata, EntryPosition position) {
  const ChargeMount& mount = resolve_file_mount(path, device(*context.mounts, metadata.st_dev));
  // Taken before the early returns below, so even a file charged elsewhere or not at all can give
  // the root its mount.
  if (!m_has_first || walks_before(position, m_first)) {
    m_has_first = true;
    m_first = position;
    m_first_mount = mount.text;
  }
  ++m_files;
  // The path's own category wins; only a file classified as `other` takes the root's.
  const Category file_category = classify_path(path);
  const Category category =
      file_category == Category::other ? context.root_category : file_category;
  // st_blocks counts 512-byte units whatever the file system's block size: 8 blocks give 4096
  // bytes, even if st_size is 100.
  const ByteCounts bytes{saturating_mul(static_cast<std::uint64_t>(metadata.st_blocks), 512),
                         static_cast<std::uint64_t>(metadata.st_size)};
  const bool collect_other =
      context.root_category == Category::other && file_category == Category::other;

  // A file set aside here touches neither the sums nor `visited`, because another thread may hold
  // an earlier position for the same inode. The directory key is copied since `path` need not
  // outlive the call, while `&mount` must stay valid until settle_root.
  if (context.identities->needs_identity(metadata.st_dev, metadata.st_nlink)) {
    m_repeats.push_back(
        Repeat{metadata.st_dev, metadata.st_ino, position, bytes, &mount, category, collect_other,
               collect_other ? std::string(other_dir_key(path, mount.text)) : std::string()});
    return;
  }
  // Without a second name or a second way in, only a tree changing under the
  // walk (a directory or file moved to a part not walked yet) shows this file
  // again; the set keeps that from charging it twice.
  if (context.visited != nullptr && !context.visited->insert(metadata.st_dev, metadata.st_ino)) {
    return;
  }
  add_to(m_categories, category, bytes);
  // A mount without a partition still counts in the category and root sums.
  if (mount.partition != kNoPartition) {
    add_to(m_partitions[mount.partition], category, bytes);
  }
  m_root_bytes.add(bytes);
  if (collect_other) {
    add_other_charge(m_other, other_dir_key(path, mount.text), bytes, mount.text, position);
  }
}

void WorkerCharges::clear() {
  m_categories = {};
  // Zeroed in place: add() indexes this vector by partition slot, so its size must not change.
  for (CategoryBytes& partition : m_partitions) {
    partition = {};
  }
  m_root_bytes = {};
  m_other.clear();
  m_repeats.clear();
  m_files = 0;
  m_has_first = false;
  m_first = {};
  m_first_mount = {};
}

// Call once per root, in root order and after its threads have finished adding: `visited` and the
// directory mounts both rely on earlier roots being settled first. Each share needs at least as
// many partition slots as `partition_totals`.
void settle_root(std::vector<WorkerCharges*>& workers, RootTally& root, ScanTally& tally,
                 VisitedInodeSet& visited, const std::vector<CategoryBytes*>& partition_totals) {
  CategoryBytes categories{};
  std::vector<CategoryBytes> partitions(partition_totals.size());
  absl::flat_hash_map<std::string, OtherCharge> other;
  absl::flat_hash_map<FileIdentity, const WorkerCharges::Repeat*> first_met;
  const WorkerCharges* first_file = nullptr;
  for (const WorkerCharges* worker : workers) {
    for (std::size_t category = 0; category < kCategoryCount; ++category) {
      categories[category].add(worker->m_categories[category]);
      for (std::size_t slot = 0; slot < partitions.size(); ++slot) {
        partitions[slot][category].add(worker->m_partitions[slot][category]);
      }
    }
    root.bytes.add(worker->m_root_bytes);
    root.files += worker->m_files;
    for (const auto& [key, charge] : worker->m_other) {
      add_other_charge(other, key, charge.bytes, charge.mount, charge.last);
    }
    if (worker->m_has_first &&
        (first_file == nullptr || walks_before(worker->m_first, first_file->m_first))) {
      first_file = worker;
    }
    for (const WorkerCharges::Repeat& repeat : worker->m_repeats) {
      // Keeps the earliest position for each inode across all shares. If one share met it late and
      // another early, the early one replaces the late one, whichever share is read first. The map
      // points into the shares' m_repeats, which must not change until the charges below are done.
      const auto [slot, inserted] =
          first_met.try_emplace(FileIdentity{repeat.dev, repeat.ino}, &repeat);
      if (!inserted && walks_before(repeat.position, slot->second->position)) {
        slot->second = &repeat;
      }
    }
  }
  // With no file met, root.mount keeps the value it came with.
  if (first_file != nullptr) {
    root.mount.assign(first_file->m_first_mount);
  }
  for (const auto& [identity, repeat] : first_met) {
    // The insert both tests and records, so a later root finds the inode taken.
    if (!visited.insert(identity.dev, identity.ino)) {
      continue;  // charged under an earlier root
    }
    add_to(categories, repeat->category, repeat->bytes);
    if (repeat->mount->partition != kNoPartition) {
      add_to(partitions[repeat->mount->partition], repeat->category, repeat->bytes);
    }
    root.bytes.add(repeat->bytes);
    if (repeat->collect_other) {
      add_other_charge(other, repeat->other_key, repeat->bytes, repeat->mount->text,
                       repeat->position);
    }
  }

  for (std::size_t category = 0; category < kCategoryCount; ++category) {
    tally.category_totals[category].add(categories[category]);
    for (std::size_t slot = 0; slot < partitions.size(); ++slot) {
      // A null total drops only the partition's sum; the same bytes are already in the category
      // totals.
      if (partition_totals[slot] != nullptr) {
        (*partition_totals[slot])[category].add(partitions[slot][category]);
      }
    }
  }
  // Raw keys that are not UTF-8 may share a display text; the later position
  // decides its mount there too.
  absl::flat_hash_map<std::string, OtherCharge> displayed;
  // Keys "a\xFF" and "a\xFE" both display as "a" plus U+FFFD, so their bytes are summed under one
  // entry.
  for (const auto& [key, charge] : other) {
    if (is_valid_utf8(key)) {
      add_other_charge(displayed, key, charge.bytes, charge.mount, charge.last);
    } else {
      add_other_charge(displayed, lossy_utf8(key), charge.bytes, charge.mount, charge.last);
    }
  }
  for (const auto& [key, charge] : displayed) {
    // Every file of this root comes after those of earlier roots, so its
    // mount replaces theirs.
    OtherDirTally& entry = tally.other_dirs[key];
    entry.bytes.add(charge.bytes);
    entry.mount.assign(charge.mount);
  }
}

}  // namespace koru
