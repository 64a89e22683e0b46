#include "diff/scan_comparison.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>

#include "diff/byte_delta.h"
#include "diff/utc_instant.h"
#include "model/meta_integer.h"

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
  if (!a || delta_magnitude(*a) == delta_magnitude(*b)) {
    return std::nullopt;
  }
  return delta_magnitude(*a) > delta_magnitude(*b);
}

std::vector<PartitionChange> compare_partitions(const ScanResult& old_result,
                                                const ScanResult& new_result,
                                                const std::optional<std::int64_t>& interval) {
  std::map<std::string_view, PartitionChange> by_mount;
  for (const PartitionUsage& usage : old_result.partitions) {
    PartitionChange& change = by_mount[usage.mount];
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
    if (change.old_figures && change.new_figures) {
      change.physical_delta =
          byte_delta(change.old_figures->physical, change.new_figures->physical);
      change.logical_delta = byte_delta(change.old_figures->logical, change.new_figures->logical);
    }
    changes.push_back(std::move(change));
  }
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
    if (delta && *delta > 0 && (!fastest || *delta > *changes[*fastest].used_delta)) {
      fastest = i;
    }
  }
  return fastest;
}

std::optional<BiggestGrowth> biggest_growth(const ScanComparison& comparison) {
  std::optional<BiggestGrowth> biggest;
  const auto consider = [&biggest](BiggestGrowth::Kind kind, std::string_view name,
                                   Category category, std::int64_t bytes) {
    if (bytes > 0 && (!biggest || bytes > biggest->bytes)) {
      biggest = BiggestGrowth{kind, std::string(name), category, bytes};
    }
  };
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

}  // namespace

ScanComparison compare_scans(const ScanResult& old_result, const ScanResult& new_result) {
  ScanComparison comparison;
  comparison.old_scan = facts_of(old_result);
  comparison.new_scan = facts_of(new_result);
  const std::optional<UtcInstant> old_time = parse_rfc3339(old_result.timestamp);
  const std::optional<UtcInstant> new_time = parse_rfc3339(new_result.timestamp);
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
  comparison.biggest_growth = biggest_growth(comparison);
  return comparison;
}

}  // namespace koru
