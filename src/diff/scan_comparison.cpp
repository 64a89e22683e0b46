/*
 * Compares two scan results and returns one structure of differences. `compare_scans` drives the
 * steps: it settles the time interval first, because partition growth rates depend on it, then
 * pairs partitions, categories, listed directories, tree entries and held deleted files by name or
 * path and derives a delta from the old and new figures. A delta stays empty where a side is
 * missing and its size cannot be bounded. The biggest growth is picked last, since it reads the
 * results of the earlier steps.
 */
#include "diff/scan_comparison.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "diff/byte_delta.h"
#include "domain/classify.h"
#include "model/directory_tree.h"
#include "model/meta_integer.h"
#include "util/utc_instant.h"

namespace koru {
namespace {

constexpr double kSecondsPerDay = 86400.0;

ScanFacts facts_of(const ScanResult& result) {
  ScanFacts facts;
  facts.timestamp = result.timestamp;
  if (!result.meta.is_object()) {
    return facts;
  }
  if (const auto mode = result.meta.find("scan_mode");
      mode != result.meta.end() && mode->is_string()) {
    facts.scan_mode = mode->get<std::string>();
  }
  if (const auto files = result.meta.find("scanned_files");
      files != result.meta.end() && files->is_number()) {
    facts.scanned_files = meta_integer(*files);
  }
  return facts;
}

// Orders by the magnitude of a change, largest first, with unknown changes last.
// Returns nullopt when the two are equal in that respect.
std::optional<bool> larger_change_first(const std::optional<std::int64_t>& a,
                                        const std::optional<std::int64_t>& b) {
  if (a.has_value() != b.has_value()) {
    return a.has_value();
  }
  // Equal means equal in size whatever the sign, so +5 and -5 tie, as do two unknown changes. A
  // sort must turn that tie into false, because its comparison may not put equals before each
  // other.
  if (!a || delta_magnitude(*a) == delta_magnitude(*b)) {
    return std::nullopt;
  }
  return delta_magnitude(*a) > delta_magnitude(*b);
}

std::vector<PartitionChange> compare_partitions(const ScanResult& old_result,
                                                const ScanResult& new_result,
                                                const std::optional<std::int64_t>& interval) {
  // The keys are views into the mount strings of the two results, so both must outlive the map.
  // `change.mount` gets its own copy before the change leaves this function.
  std::map<std::string_view, PartitionChange> by_mount;
  for (const PartitionUsage& usage : old_result.partitions) {
    PartitionChange& change = by_mount[usage.mount];
    // The first record of a mount wins; a repeat within the same scan is ignored.
    if (!change.old_figures) {
      change.old_figures = PartitionFigures{usage.total, usage.used, usage.available};
    }
  }
  for (const PartitionUsage& usage : new_result.partitions) {
    PartitionChange& change = by_mount[usage.mount];
    if (!change.new_figures) {
      change.new_figures = PartitionFigures{usage.total, usage.used, usage.available};
    }
  }
  std::vector<PartitionChange> changes;
  changes.reserve(by_mount.size());
  for (auto& [mount, change] : by_mount) {
    change.mount = std::string(mount);
    if (change.old_figures && change.new_figures) {
      const std::int64_t delta = byte_delta(change.old_figures->used, change.new_figures->used);
      change.used_delta = delta;
      // A rate needs growth and an interval of at least the minimum; otherwise the rate and the
      // days both stay empty. Growth of 10 GiB over 172800 s is 5 GiB per day, and with 45 GiB
      // available that gives 9 days. Requiring positive growth also keeps the second division from
      // having a zero divisor.
      if (delta > 0 && interval && *interval >= kShortestProjectionSeconds) {
        const double growth_per_day =
            static_cast<double>(delta) / static_cast<double>(*interval) * kSecondsPerDay;
        change.growth_per_day = growth_per_day;
        change.days_to_full = static_cast<double>(change.new_figures->available) / growth_per_day;
      }
    }
    changes.push_back(std::move(change));
  }
  // The map already ordered the mounts; a stable sort keeps that order among ties.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const PartitionChange& a, const PartitionChange& b) {
                     return larger_change_first(a.used_delta, b.used_delta).value_or(false);
                   });
  return changes;
}

std::array<CategoryChange, kCategoryCount> compare_categories(const ScanResult& old_result,
                                                              const ScanResult& new_result) {
  std::array<CategoryChange, kCategoryCount> changes;
  for (Category category : kAllCategories) {
    changes[category_index(category)].name = category;
  }
  // A later record of the same category replaces an earlier one.
  for (const CategoryUsage& usage : old_result.categories) {
    changes[category_index(usage.name)].old_physical = usage.physical_bytes;
    changes[category_index(usage.name)].old_logical = usage.logical_bytes;
  }
  for (const CategoryUsage& usage : new_result.categories) {
    changes[category_index(usage.name)].new_physical = usage.physical_bytes;
    changes[category_index(usage.name)].new_logical = usage.logical_bytes;
  }
  for (CategoryChange& change : changes) {
    change.physical_delta = byte_delta(change.old_physical, change.new_physical);
    change.logical_delta = byte_delta(change.old_logical, change.new_logical);
  }
  return changes;
}

// Each listed path of one document with its first entry, `top_dirs` before
// `other_top_dirs`.
std::map<std::string_view, const TopDir*> listed_dirs(const ScanResult& result) {
  // The keys and pointers refer into `result`, which must stay alive and unmodified while the map
  // is used. `emplace` does nothing for a path already present, which makes the first entry win.
  std::map<std::string_view, const TopDir*> dirs;
  for (const TopDir& dir : result.top_dirs) {
    dirs.emplace(dir.path, &dir);
  }
  for (const TopDir& dir : result.other_top_dirs) {
    dirs.emplace(dir.path, &dir);
  }
  return dirs;
}

std::vector<DirChange> compare_dirs(const ScanResult& old_result, const ScanResult& new_result) {
  const auto old_dirs = listed_dirs(old_result);
  const auto new_dirs = listed_dirs(new_result);
  std::map<std::string_view, DirChange> by_path;
  for (const auto& [path, dir] : old_dirs) {
    DirChange& change = by_path[path];
    change.category = dir->category;
    change.mount = dir->mount;
    change.old_figures = DirFigures{dir->physical_bytes, dir->logical_bytes};
  }
  for (const auto& [path, dir] : new_dirs) {
    DirChange& change = by_path[path];
    change.category = dir->category;
    change.mount = dir->mount;
    change.new_figures = DirFigures{dir->physical_bytes, dir->logical_bytes};
  }
  std::vector<DirChange> changes;
  changes.reserve(by_path.size());
  for (auto& [path, change] : by_path) {
    change.path = std::string(path);
    // A path listed by one scan only keeps empty deltas, since absence from a list does not prove
    // that it held no bytes.
    if (change.old_figures && change.new_figures) {
      change.physical_delta =
          byte_delta(change.old_figures->physical, change.new_figures->physical);
      change.logical_delta = byte_delta(change.old_figures->logical, change.new_figures->logical);
    }
    changes.push_back(std::move(change));
  }
  // Unlike partitions, directories sort by signed change: +5, +2, -1, -9, then those without a
  // delta. Ties keep the path order of the map.
  std::stable_sort(changes.begin(), changes.end(), [](const DirChange& a, const DirChange& b) {
    if (a.physical_delta.has_value() != b.physical_delta.has_value()) {
      return a.physical_delta.has_value();
    }
    return a.physical_delta.has_value() && *a.physical_delta > *b.physical_delta;
  });
  return changes;
}

// The partition whose `used` grew most; the first of equals in `changes` order.
std::optional<std::size_t> fastest_growing(const std::vector<PartitionChange>& changes) {
  std::optional<std::size_t> fastest;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const std::optional<std::int64_t>& delta = changes[i].used_delta;
    // The list is ordered by magnitude, so a shrinking partition may come first and must be passed
    // over: with -8, +5, +5 the result is index 1. The index holds only while the list keeps this
    // order.
    if (delta && *delta > 0 && (!fastest || *delta > *changes[*fastest].used_delta)) {
      fastest = i;
    }
  }
  return fastest;
}

// Tries the sources in turn: trees, listed directories, categories, partitions. A later source is
// used only when the earlier ones show no growth, so a partition that grew more than a directory
// does not displace it. The result is empty when nothing grew.
std::optional<BiggestGrowth> biggest_growth(const ScanComparison& comparison) {
  std::optional<BiggestGrowth> biggest;
  // Keeps the largest growth seen so far. Zero and negative values never count, so an unknown
  // delta can be passed as 0, and among equals the first one considered stays.
  const auto consider = [&biggest](BiggestGrowth::Kind kind, std::string_view name,
                                   Category category, std::int64_t bytes) {
    if (bytes > 0 && (!biggest || bytes > biggest->bytes)) {
      biggest = BiggestGrowth{kind, std::string(name), category, bytes, false};
    }
  };
  // The trees name the deepest directory that grew, where the top lists
  // can only name a first-level one.
  if (comparison.tree) {
    const TreeChange* bound = nullptr;
    for (const TreeChange& change : comparison.tree->changes) {
      if (!change.is_directory || !change.physical_delta) {
        continue;
      }
      if (!change.lower_bound) {
        consider(BiggestGrowth::Kind::directory, change.path, classify_path(change.path),
                 *change.physical_delta);
      } else if (*change.physical_delta > 0 &&
                 (!bound || *change.physical_delta > *bound->physical_delta)) {
        bound = &change;
      }
    }
    // The listed changes can leave out a directory whose growth a descendant explains, so exact
    // figures are searched again in `largest_known_growth` and the listed directories. If a new
    // child has a bound of 80 MiB inside a directory known to have grown by 85 MiB, the child is
    // listed alone, yet the directory is named here, since 85 is not less than 80.
    if (bound && (!biggest || *bound->physical_delta > biggest->bytes)) {
      // A bound is named only when no place known on both sides grew as much.
      biggest.reset();
      if (const std::optional<TreeChange>& known = comparison.tree->largest_known_growth) {
        consider(BiggestGrowth::Kind::directory, known->path, classify_path(known->path),
                 known->physical_delta.value_or(0));
      }
      for (const DirChange& change : comparison.dirs) {
        consider(BiggestGrowth::Kind::directory, change.path, change.category,
                 change.physical_delta.value_or(0));
      }
      if (!biggest || biggest->bytes < *bound->physical_delta) {
        biggest = BiggestGrowth{BiggestGrowth::Kind::directory, bound->path,
                                classify_path(bound->path), *bound->physical_delta, true};
      }
    }
    if (biggest) {
      return biggest;
    }
  }
  for (const DirChange& change : comparison.dirs) {
    consider(BiggestGrowth::Kind::directory, change.path, change.category,
             change.physical_delta.value_or(0));
  }
  if (biggest) {
    return biggest;
  }
  for (const CategoryChange& change : comparison.categories) {
    consider(BiggestGrowth::Kind::category, category_name(change.name), change.name,
             change.physical_delta);
  }
  if (biggest) {
    return biggest;
  }
  for (const PartitionChange& change : comparison.partitions) {
    consider(BiggestGrowth::Kind::partition, change.mount, Category::other,
             change.used_delta.value_or(0));
  }
  return biggest;
}

constexpr std::uint64_t kDefaultTreeCut = 64ULL * 1048576;

// One directory or large file of either tree, matched by full path and kind.
struct MergedEntry {
  std::string path;
  bool is_directory = true;
  std::string root;  // the display path of its root
  // Empty means that side has no entry here, which differs from an entry of zero bytes.
  std::optional<std::uint64_t> old_physical;
  std::optional<std::uint64_t> new_physical;
  std::optional<std::size_t> parent;  // index of its directory
  // The largest growth and shrinkage of a listed directory strictly below.
  std::uint64_t growth_below = 0;
  std::uint64_t shrinkage_below = 0;
};

// Merges the trees of both scans into one flat list. Calls to `add` share the index, so a place
// found by both scans becomes one entry with two figures. Parents are stored before their
// children, and the backward pass in `compare_trees` relies on that order.
class TreeMerge {
 public:
  explicit TreeMerge(std::uint64_t cut) : m_cut(cut) {}

  // Adds every entry of `tree` that reaches the cut to one side, parents
  // before their children. A tree cut lower keeps entries the other could
  // not, so both are made alike: below the cut means below it on both sides.
  void add(const std::vector<TreeDir>& tree, std::optional<std::uint64_t> MergedEntry::*side,
           std::set<std::string, std::less<>>& roots) {
    // The walk uses an explicit stack instead of recursion, so a deep tree does not use up the
    // call stack. `dir` and `root` point into the tree passed in, which must not change during the
    // walk.
    struct Pending {
      const TreeDir* dir;
      std::string path;
      std::optional<std::size_t> parent;
      const std::string* root;
    };
    std::vector<Pending> pending;
    // Pushing in reverse makes the stack yield the roots in their original order. Roots are
    // recorded and merged whatever their size, since the cut applies only to what lies below them.
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
      roots.insert(it->name);
      pending.push_back({&*it, it->name, std::nullopt, &it->name});
    }
    while (!pending.empty()) {
      Pending next = std::move(pending.back());
      pending.pop_back();
      const std::size_t index =
          charge(next.path, true, *next.root, next.parent, side, next.dir->physical_bytes);
      for (const TreeFile& file : next.dir->large_files) {
        if (file.physical_bytes >= m_cut) {
          charge(tree_child_path(next.path, file.name), false, *next.root, index, side,
                 file.physical_bytes);
        }
      }
      // A directory below the cut has everything below it below the cut too.
      for (auto it = next.dir->dirs.rbegin(); it != next.dir->dirs.rend(); ++it) {
        if (it->physical_bytes >= m_cut) {
          pending.push_back({&*it, tree_child_path(next.path, it->name), index, next.root});
        }
      }
    }
  }

  std::vector<MergedEntry>& entries() { return m_entries; }

 private:
  std::size_t charge(const std::string& path, bool is_directory, const std::string& root,
                     std::optional<std::size_t> parent,
                     std::optional<std::uint64_t> MergedEntry::*side, std::uint64_t bytes) {
    // The current size becomes the index only if the key is new; an existing entry keeps the root
    // and parent of its first insertion. The kind is part of the key, so a file and a directory
    // with the same path stay separate.
    const auto [it, inserted] = m_index.try_emplace({is_directory, path}, m_entries.size());
    if (inserted) {
      m_entries.push_back(MergedEntry{path, is_directory, root, {}, {}, parent, 0, 0});
    }
    std::optional<std::uint64_t>& figure = m_entries[it->second].*side;
    // Names that read the same once made UTF-8 are one place to the reader.
    const std::uint64_t sum = figure.value_or(0) + bytes;
    // An unsigned sum that wraps is smaller than either operand: UINT64_MAX - 1 plus 5 gives 3.
    // The figure is then held at UINT64_MAX.
    figure = sum < bytes ? UINT64_MAX : sum;
    return it->second;
  }

  std::uint64_t m_cut;
  std::map<std::pair<bool, std::string>, std::size_t> m_index;
  std::vector<MergedEntry> m_entries;
};

// Whether `part` is at least 90% of `whole`.
bool explains(std::uint64_t part, std::uint64_t whole) {
  // Multiplying in 128 bits avoids both overflow and rounding: 90 of 100 passes because 900 >=
  // 900, while 89 does not.
  return static_cast<unsigned __int128>(part) * 10 >= static_cast<unsigned __int128>(whole) * 9;
}

// What one merged entry is known to have changed by.
struct KnownChange {
  std::optional<std::int64_t> delta;  // empty when a side was not scanned
  bool lower_bound = false;
  std::uint64_t magnitude = 0;  // of `delta`, 0 without one
};

KnownChange known_change(const MergedEntry& entry, bool old_scanned, bool new_scanned,
                         std::uint64_t cut) {
  KnownChange known;
  if (entry.old_physical && entry.new_physical) {
    known.delta = byte_delta(*entry.old_physical, *entry.new_physical);
  } else if (old_scanned && new_scanned) {
    // The missing side held less than the cut; the entry kept holds at least the cut.
    known.lower_bound = true;
    // With a cut of 64 MiB, an entry of 100 MiB seen only in the new scan grew by more than 36
    // MiB, and one seen only in the old scan shrank by more than 36 MiB. An entry exactly at the
    // cut gives a bound of 0.
    known.delta = entry.new_physical ? byte_delta(cut, *entry.new_physical)
                                     : byte_delta(*entry.old_physical, cut);
  }
  known.magnitude = known.delta ? delta_magnitude(*known.delta) : 0;
  return known;
}

std::optional<TreeChanges> compare_trees(const ScanResult& old_result,
                                         const ScanResult& new_result) {
  // Trees and gap places are merged independently, each only when both scans have them, so data
  // that one document lacks altogether does not show up as growth or shrinkage.
  const bool trees = old_result.tree && new_result.tree;
  // The places outside the roots are places like the tree's: growth there is
  // named where it happened, not left in the gap.
  const bool gaps = old_result.gap_explained && new_result.gap_explained;
  if (!trees && !gaps) {
    return std::nullopt;
  }
  TreeChanges result;
  result.old_cut = tree_cut_bytes(old_result.meta).value_or(kDefaultTreeCut);
  result.new_cut = tree_cut_bytes(new_result.meta).value_or(kDefaultTreeCut);
  // The larger cut is the finest level both trees can answer for: with 64 MiB and 16 MiB, entries
  // under 64 MiB are dropped from the second tree too.
  result.cut = std::max(result.old_cut, result.new_cut);
  TreeMerge merge(result.cut);
  std::set<std::string, std::less<>> old_roots;
  std::set<std::string, std::less<>> new_roots;
  if (trees) {
    merge.add(*old_result.tree, &MergedEntry::old_physical, old_roots);
    merge.add(*new_result.tree, &MergedEntry::new_physical, new_roots);
  }
  if (gaps) {
    for (const GapExplained& gap : *old_result.gap_explained) {
      merge.add(gap.outside_places, &MergedEntry::old_physical, old_roots);
    }
    for (const GapExplained& gap : *new_result.gap_explained) {
      merge.add(gap.outside_places, &MergedEntry::new_physical, new_roots);
    }
  }
  std::vector<MergedEntry>& entries = merge.entries();

  // A parent always precedes its children, so going backwards sees every
  // directory after all that lies below it.
  for (std::size_t i = entries.size(); i-- > 0;) {
    MergedEntry& entry = entries[i];
    const bool old_scanned = old_roots.contains(entry.root);
    const bool new_scanned = new_roots.contains(entry.root);
    const KnownChange known = known_change(entry, old_scanned, new_scanned, result.cut);
    const bool grew = known.delta && *known.delta > 0;
    bool listed = false;
    if (!known.delta) {
      // Nothing below a root that one scan did not walk says more than the root.
      listed = !entry.parent;
    } else if (known.lower_bound) {
      // A bound is listed at any size above 0, while an exact change has to be as large as the
      // cut.
      listed = known.magnitude > 0;
    } else {
      listed = known.magnitude >= result.cut;
    }
    if (listed && known.delta && entry.is_directory) {
      // A directory is left out when one listed directory below it accounts for at least 90% of a
      // change in the same direction. If it grew by 100 MiB, a listed subdirectory that grew by 95
      // MiB removes it, but one that grew by 80 MiB does not.
      listed = !explains(grew ? entry.growth_below : entry.shrinkage_below, known.magnitude);
    }
    if (listed) {
      result.changes.push_back(
          TreeChange{entry.path, entry.is_directory, entry.old_physical, entry.new_physical,
                     old_scanned ? TreeAbsence::below_cut : TreeAbsence::outside_scan,
                     new_scanned ? TreeAbsence::below_cut : TreeAbsence::outside_scan, known.delta,
                     known.lower_bound});
    }
    // Exact growth counts here even when the directory was not listed. Children are met before
    // their parents, and the strict comparison keeps the first, so a child wins over a parent with
    // equal growth.
    if (entry.is_directory && grew && !known.lower_bound &&
        (!result.largest_known_growth ||
         *known.delta > *result.largest_known_growth->physical_delta)) {
      result.largest_known_growth = TreeChange{entry.path,
                                               entry.is_directory,
                                               entry.old_physical,
                                               entry.new_physical,
                                               TreeAbsence::below_cut,
                                               TreeAbsence::below_cut,
                                               known.delta,
                                               false};
    }
    // Files pass nothing up, so a large file never hides the directory that holds it.
    if (!entry.is_directory || !entry.parent) {
      continue;
    }
    MergedEntry& parent = entries[*entry.parent];
    // The parent takes the maximum, not the sum, so several moderate changes together do not hide
    // it. What was found further below is passed on even when this directory is not listed itself.
    parent.growth_below =
        std::max({parent.growth_below, entry.growth_below, listed && grew ? known.magnitude : 0});
    parent.shrinkage_below = std::max({parent.shrinkage_below, entry.shrinkage_below,
                                       listed && known.delta && !grew ? known.magnitude : 0});
  }
  std::sort(result.changes.begin(), result.changes.end(),
            [](const TreeChange& a, const TreeChange& b) {
              if (a.physical_delta.has_value() != b.physical_delta.has_value()) {
                return a.physical_delta.has_value();
              }
              if (a.physical_delta) {
                const std::uint64_t a_size = delta_magnitude(*a.physical_delta);
                const std::uint64_t b_size = delta_magnitude(*b.physical_delta);
                if (a_size != b_size) {
                  return a_size > b_size;
                }
              }
              if (a.path != b.path) {
                return a.path < b.path;
              }
              return a.is_directory && !b.is_directory;
            });
  return result;
}

// The held deleted files whose bytes changed, by path over all devices.
std::optional<std::vector<DeletedOpenChange>> compare_deleted_open(const ScanResult& old_result,
                                                                   const ScanResult& new_result) {
  // No value means the two scans cannot be compared in this respect; an empty list means that
  // nothing changed.
  if (!old_result.gap_explained || !new_result.gap_explained) {
    return std::nullopt;
  }
  std::map<std::string, DeletedOpenChange> by_path;
  const auto add = [&](const ScanResult& result, std::uint64_t DeletedOpenChange::*side) {
    for (const GapExplained& gap : *result.gap_explained) {
      for (const DeletedOpenFile& file : gap.deleted_files) {
        DeletedOpenChange& change = by_path[file.path];
        change.path = file.path;
        const std::uint64_t sum = change.*side + file.physical_bytes;
        change.*side = sum < file.physical_bytes ? UINT64_MAX : sum;
      }
    }
  };
  add(old_result, &DeletedOpenChange::old_physical);
  add(new_result, &DeletedOpenChange::new_physical);
  std::vector<DeletedOpenChange> changes;
  for (auto& [path, change] : by_path) {
    change.physical_delta = byte_delta(change.old_physical, change.new_physical);
    // Only the totals count: a path that lost 3 MiB on one device and gained 3 MiB on another has
    // a delta of 0 and is dropped.
    if (change.physical_delta != 0) {
      changes.push_back(std::move(change));
    }
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const DeletedOpenChange& a, const DeletedOpenChange& b) {
                     return delta_magnitude(a.physical_delta) > delta_magnitude(b.physical_delta);
                   });
  return changes;
}

}  // namespace

// The argument order sets the sign of the deltas, with growth counted from the first scan to the
// second. Warnings do not stop the comparison, so swapped arguments still give a full result.
ScanComparison compare_scans(const ScanResult& old_result, const ScanResult& new_result) {
  ScanComparison comparison;
  comparison.old_scan = facts_of(old_result);
  comparison.new_scan = facts_of(new_result);
  const std::optional<UtcInstant> old_time = parse_rfc3339(old_result.timestamp);
  const std::optional<UtcInstant> new_time = parse_rfc3339(new_result.timestamp);
  // If either timestamp cannot be parsed, the interval stays empty, neither time warning is raised
  // and no partition gets a growth rate.
  if (old_time && new_time) {
    comparison.interval_seconds = seconds_between(*old_time, *new_time);
    if (*old_time > *new_time) {
      comparison.warnings.push_back(ComparisonWarning::old_newer);
    } else if (*old_time == *new_time) {
      comparison.warnings.push_back(ComparisonWarning::same_time);
    }
  }
  if (comparison.old_scan.scan_mode && comparison.new_scan.scan_mode &&
      *comparison.old_scan.scan_mode != *comparison.new_scan.scan_mode) {
    comparison.warnings.push_back(ComparisonWarning::scan_modes_differ);
  }
  comparison.partitions = compare_partitions(old_result, new_result, comparison.interval_seconds);
  comparison.fastest_growing = fastest_growing(comparison.partitions);
  comparison.categories = compare_categories(old_result, new_result);
  comparison.dirs = compare_dirs(old_result, new_result);
  comparison.tree = compare_trees(old_result, new_result);
  if (comparison.tree && comparison.tree->old_cut != comparison.tree->new_cut) {
    comparison.warnings.push_back(ComparisonWarning::tree_cuts_differ);
  }
  // `comparison.tree` may hold changes from the gap places alone, so a missing tree is detected on
  // the inputs.
  if (!old_result.tree && new_result.tree) {
    comparison.warnings.push_back(ComparisonWarning::old_tree_missing);
  }
  if (old_result.tree && !new_result.tree) {
    comparison.warnings.push_back(ComparisonWarning::new_tree_missing);
  }
  comparison.deleted_open = compare_deleted_open(old_result, new_result);
  comparison.biggest_growth = biggest_growth(comparison);
  return comparison;
}

}  // namespace koru
