#include "scanner/file_charges.h"

#include <limits>
#include <utility>

#include <absl/strings/string_view.h>

#include "domain/classify.h"
#include "util/utf8.h"

namespace koru {
namespace {

// This abseil build has its own string_view type; its hash tables look up by it.
absl::string_view as_absl(std::string_view text) {
  return absl::string_view(text.data(), text.size());
}

void add_to(CategoryBytes& totals, Category category, const ByteCounts& bytes) {
  totals[category_index(category)].add(bytes);
}

// `from` less `bytes`, never below zero; a saturated sum stays saturated,
// since what it lost is unknown.
std::uint64_t subtract(std::uint64_t from, std::uint64_t bytes) {
  if (from == std::numeric_limits<std::uint64_t>::max()) {
    return from;
  }
  // 100 less 30 is 70, while 30 less 100 is 0 rather than a wrapped huge number.
  return from - std::min(from, bytes);
}

void remove_from(ByteCounts& counts, const ByteCounts& bytes) {
  counts.physical = subtract(counts.physical, bytes.physical);
  counts.logical = subtract(counts.logical, bytes.logical);
}

}  // namespace

// Gives equal combinations the same number, an index into m_targets, so that a RepeatCharge can
// name its place in one integer. The lock is needed because shares on several threads draw from
// the same list.
std::uint32_t ChargeTargets::intern(Category category, const ChargeMount* mount, bool collect_other,
                                    std::string_view other_key) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  // Without collect_other the key text is blanked, so that files differing only in it share one
  // target.
  Key key{category, mount, collect_other, std::string(collect_other ? other_key : "")};
  // The number offered is the next free index: the first combination gets 0, the second 1. For a
  // known combination it is ignored and the stored number comes back.
  const auto [slot, inserted] =
      m_find.try_emplace(std::move(key), static_cast<std::uint32_t>(m_targets.size()));
  if (inserted) {
    m_targets.push_back(ChargeTarget{category, mount, collect_other, std::get<3>(slot->first)});
  }
  return slot->second;
}

void ChargeTargets::clear() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  // Numbering starts again at 0, so numbers handed out before no longer hold; the shares drop
  // their remembered one in FileCharges::clear.
  m_targets.clear();
  m_find.clear();
}

// Adds the bytes in any case, but lets the mount follow the charge latest in walk order, whatever
// the order of the calls. With has_position false, the mount and position stay as they are.
void add_other_charge(absl::flat_hash_map<std::string, OtherCharge>& other, std::string_view key,
                      const ByteCounts& bytes, std::string_view mount, EntryPosition position,
                      bool has_position, const DirectoryNodes& nodes) {
  // Looking up by view first means that a string is built just for a new key.
  auto found = other.find(as_absl(key));
  if (found == other.end()) {
    found = other.try_emplace(std::string(key)).first;
  }
  OtherCharge& entry = found->second;
  entry.bytes.add(bytes);
  if (has_position && (!entry.has_last || nodes.walks_before(entry.last, position))) {
    entry.last = position;
    entry.mount = mount;
    entry.has_last = true;
  }
}

// charge indexes this vector by a mount's partition number, so the count must exceed the largest
// one in use.
FileCharges::FileCharges(std::size_t partition_count) : m_partitions(partition_count) {}

// Remembers the lookups for the last device, so a run of files on one device does them once. The
// pointers belong to the context in use, which is why clear forgets them.
void FileCharges::select_device(const RootChargeContext& context, dev_t dev) {
  if (m_has_device && dev == m_dev) {
    return;
  }
  m_has_device = true;
  m_dev = dev;
  m_device_mounts = &context.mounts->device(dev);
  m_device_inodes = &context.charged->device(dev);
  // When true, add treats a file with one link as having a single way in and skips the claim by
  // position.
  m_single_path = !context.identities->needs_identity(dev, 1);
}

// Remembers the last target, which spares the lock in ChargeTargets for neighbouring files that go
// to the same place. Mounts are compared by address, and the key counts only when it is collected.
std::uint32_t FileCharges::target(const RootChargeContext& context, Category category,
                                  const ChargeMount& mount, bool collect_other,
                                  std::string_view other_key) {
  if (!m_has_target || category != m_target_category || &mount != m_target_mount ||
      collect_other != m_target_collect || (collect_other && other_key != m_target_key)) {
    m_target = context.targets->intern(category, &mount, collect_other, other_key);
    m_has_target = true;
    m_target_category = category;
    m_target_mount = &mount;
    m_target_collect = collect_other;
    m_target_key.assign(collect_other ? other_key : std::string_view());
  }
  return m_target;
}

// Adds to three sums that settle_root must later reduce together when a charge moves. A mount
// without a partition counts in the category and the root alone.
void FileCharges::charge(const ChargeMount& mount, Category category, const ByteCounts& bytes) {
  add_to(m_categories, category, bytes);
  if (mount.partition != kNoPartition) {
    add_to(m_partitions[mount.partition], category, bytes);
  }
  m_root_bytes.add(bytes);
}

void FileCharges::keep_in_tree(const RootChargeContext& context, std::string_view path,
                               const struct stat& metadata, EntryPosition position,
                               const ByteCounts& bytes, bool may_repeat) {
  if (context.sums == nullptr) {
    return;
  }
  DirectorySum& sum = (*context.sums)[position.directory];
  sum.bytes.add(bytes);
  ++sum.files;
  // The walk's own stat gives the time; no call is added for it. A file that
  // may be met again gives it where its charge ends, once the root is settled.
  if (!may_repeat) {
    sum.newest.note(metadata.st_mtim.tv_sec);
  }
  if (bytes.physical >= context.tree_cut) {
    m_large_files.push_back(LargeFile{position, std::string(path.substr(path.rfind('/') + 1)),
                                      bytes, metadata.st_dev, metadata.st_ino, may_repeat,
                                      metadata.st_mtim.tv_sec});
  }
}

void FileCharges::add(const RootChargeContext& context, std::string_view path,
                      const struct stat& metadata, EntryPosition position) {
  select_device(context, metadata.st_dev);
  const ChargeMount& mount = resolve_file_mount(path, *m_device_mounts);
  ++m_files;
  // Within one directory files arrive in listing order, so once one of them
  // comes after the root's first file, the rest of the directory does too.
  if (!m_has_later_directory || position.directory != m_later_directory) {
    if (!m_has_first || context.nodes->walks_before(position, m_first)) {
      m_has_first = true;
      m_first = position;
      m_first_mount = mount.text;
    } else {
      m_has_later_directory = true;
      m_later_directory = position.directory;
    }
  }
  const Category file_category = classify_normalized_path(path);
  const Category category =
      file_category == Category::other ? context.root_category : file_category;
  const ByteCounts bytes{saturating_mul(static_cast<std::uint64_t>(metadata.st_blocks), 512),
                         static_cast<std::uint64_t>(metadata.st_size)};
  const bool collect_other =
      context.root_category == Category::other && file_category == Category::other;

  if (metadata.st_nlink > 1 || !m_single_path) {
    // May be met again under another name or another way in: charged at the
    // earliest position met so far, moved when an earlier one turns up.
    const std::string_view key = collect_other ? other_dir_key(path, mount.text) : "";
    const RepeatCharge claimed{position, target(context, category, mount, collect_other, key),
                               metadata.st_mtim.tv_sec};
    RepeatCharge replaced;
    switch (context.charged->claim(*m_device_inodes, metadata.st_ino, claimed, *context.nodes,
                                   replaced)) {
      case ChargedInodes::Claim::earlier:
        // The same inode shows the same sizes under every name.
        if (m_moved_away.size() <= replaced.target) {
          m_moved_away.resize(replaced.target + 1);
        }
        m_moved_away[replaced.target].add(bytes);
        if (context.sums != nullptr) {
          m_tree_moved_away.emplace_back(replaced.position.directory, bytes);
        }
        [[fallthrough]];
      case ChargedInodes::Claim::first:
        charge(mount, category, bytes);
        keep_in_tree(context, path, metadata, position, bytes, true);
        if (collect_other) {
          // The key's last mount is decided when the root is settled, from
          // the positions the charges end at.
          add_other_charge(m_other, key, bytes, mount.text, position, false, *context.nodes);
        }
        break;
      case ChargedInodes::Claim::later:
      case ChargedInodes::Claim::charged_before:
        break;
    }
    return;
  }
  // Without a second name or a second way in, only a tree changing under the
  // walk (a directory or file moved to a part not walked yet) shows this file
  // again; the set keeps that from charging it twice.
  if (!context.charged->insert(*m_device_inodes, metadata.st_ino)) {
    return;
  }
  charge(mount, category, bytes);
  keep_in_tree(context, path, metadata, position, bytes, false);
  if (collect_other) {
    add_other_charge(m_other, other_dir_key(path, mount.text), bytes, mount.text, position, true,
                     *context.nodes);
  }
}

void FileCharges::clear() {
  m_categories = {};
  // The partitions are zeroed in place, because the vector must keep the size that charge and
  // settle_root index into.
  for (CategoryBytes& partition : m_partitions) {
    partition = {};
  }
  m_root_bytes = {};
  m_other.clear();
  m_moved_away.clear();
  m_tree_moved_away.clear();
  m_large_files.clear();
  m_files = 0;
  m_has_first = false;
  m_first = {};
  m_first_mount = {};
  m_has_later_directory = false;
  // The remembered device pointers and target number may be void for the next root. Resetting the
  // flags is enough, since the values are looked up anew before use.
  m_has_device = false;
  m_has_target = false;
}

void settle_root(const std::vector<FileCharges*>& shares, const RootChargeContext& context,
                 RootTally& root, ScanTally& tally,
                 const std::vector<CategoryBytes*>& partition_totals) {
  const DirectoryNodes& nodes = *context.nodes;
  CategoryBytes categories{};
  std::vector<CategoryBytes> partitions(partition_totals.size());
  absl::flat_hash_map<std::string, OtherCharge> other;
  std::vector<ByteCounts> moved_away(context.targets->size());
  const FileCharges* first_file = nullptr;
  for (const FileCharges* share : shares) {
    for (std::size_t category = 0; category < kCategoryCount; ++category) {
      categories[category].add(share->m_categories[category]);
      for (std::size_t slot = 0; slot < partitions.size(); ++slot) {
        partitions[slot][category].add(share->m_partitions[slot][category]);
      }
    }
    root.bytes.add(share->m_root_bytes);
    root.files += share->m_files;
    for (const auto& [key, charge] : share->m_other) {
      add_other_charge(other, key, charge.bytes, charge.mount, charge.last, charge.has_last, nodes);
    }
    if (share->m_has_first &&
        (first_file == nullptr || nodes.walks_before(share->m_first, first_file->m_first))) {
      first_file = share;
    }
    for (std::size_t target = 0; target < share->m_moved_away.size(); ++target) {
      moved_away[target].add(share->m_moved_away[target]);
    }
  }
  if (first_file != nullptr) {
    root.mount.assign(first_file->m_first_mount);
  }
  // A charge moved to an earlier name leaves the place it was first made.
  for (std::size_t number = 0; number < moved_away.size(); ++number) {
    const ByteCounts& bytes = moved_away[number];
    if (bytes == ByteCounts{}) {
      continue;
    }
    const ChargeTarget& target = (*context.targets)[static_cast<std::uint32_t>(number)];
    remove_from(categories[category_index(target.category)], bytes);
    if (target.mount->partition != kNoPartition) {
      remove_from(partitions[target.mount->partition][category_index(target.category)], bytes);
    }
    remove_from(root.bytes, bytes);
    if (target.collect_other) {
      remove_from(other[target.other_key].bytes, bytes);
    }
  }
  // Large files that may have been met twice stay only where their charge
  // ended.
  absl::flat_hash_map<std::pair<dev_t, ino_t>, EntryPosition> large_repeats;
  if (context.sums != nullptr) {
    for (const FileCharges* share : shares) {
      for (const LargeFile& file : share->m_large_files) {
        if (file.may_repeat) {
          large_repeats.try_emplace(std::make_pair(file.dev, file.ino));
        }
      }
    }
  }
  context.charged->settle([&](dev_t dev, ino_t ino, const RepeatCharge& charge) {
    if (context.sums != nullptr) {
      (*context.sums)[charge.position.directory].newest.note(charge.mtime);
    }
    const ChargeTarget& target = (*context.targets)[charge.target];
    if (target.collect_other) {
      add_other_charge(other, target.other_key, ByteCounts{}, target.mount->text, charge.position,
                       true, nodes);
    }
    if (!large_repeats.empty()) {
      const auto found = large_repeats.find(std::make_pair(dev, ino));
      if (found != large_repeats.end()) {
        found->second = charge.position;
      }
    }
  });
  if (context.sums != nullptr) {
    std::vector<const LargeFile*> large_files;
    for (const FileCharges* share : shares) {
      for (const auto& [directory, bytes] : share->m_tree_moved_away) {
        DirectorySum& sum = (*context.sums)[directory];
        remove_from(sum.bytes, bytes);
        sum.files -= std::min<std::uint64_t>(sum.files, 1);
      }
      for (const LargeFile& file : share->m_large_files) {
        if (!file.may_repeat ||
            large_repeats.at(std::make_pair(file.dev, file.ino)) == file.position) {
          large_files.push_back(&file);
        }
      }
    }
    root.tree =
        build_root_tree(nodes, *context.sums, large_files, context.tree_cut, lossy_utf8(root.path));
  }

  for (std::size_t category = 0; category < kCategoryCount; ++category) {
    tally.category_totals[category].add(categories[category]);
    for (std::size_t slot = 0; slot < partitions.size(); ++slot) {
      if (partition_totals[slot] != nullptr) {
        (*partition_totals[slot])[category].add(partitions[slot][category]);
      }
    }
  }
  // Raw keys that are not UTF-8 may share a display text; the later position
  // decides its mount there too. A key whose every charge moved elsewhere
  // has no position and is left out.
  absl::flat_hash_map<std::string, OtherCharge> displayed;
  for (const auto& [key, charge] : other) {
    if (!charge.has_last) {
      continue;
    }
    if (is_valid_utf8(key)) {
      add_other_charge(displayed, key, charge.bytes, charge.mount, charge.last, true, nodes);
    } else {
      add_other_charge(displayed, lossy_utf8(key), charge.bytes, charge.mount, charge.last, true,
                       nodes);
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
