#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/category.h"
#include "model/scan_result.h"

namespace koru {

// What one document says about its own scan.
struct ScanFacts {
  std::string timestamp;
  // `meta.scan_mode` when it is a string.
  std::optional<std::string> scan_mode;
  // `meta.scanned_files` when it is a number, as a signed 64-bit count.
  std::optional<std::int64_t> scanned_files;
};

// The capacity figures of one partition in one document.
struct PartitionFigures {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t available = 0;
};

// One mount point in either document. A side is empty when the mount is not
// in that document (added or gone); the delta and projection need both.
struct PartitionChange {
  std::string mount;
  std::optional<PartitionFigures> old_figures;
  std::optional<PartitionFigures> new_figures;
  std::optional<std::int64_t> used_delta;
  // The growth of `used` in bytes per day; only when `used` grew over an
  // interval of at least kShortestProjectionSeconds.
  std::optional<double> growth_per_day;
  // Days until the new `available` is used up at `growth_per_day`; with it only.
  std::optional<double> days_to_full;
};

// The shortest interval between two scans from which a rate of growth and a
// projection are made: over seconds, a copy or a download in progress would
// be taken for a trend.
constexpr std::int64_t kShortestProjectionSeconds = 3600;

// One category; a category missing from a document counts as 0 there.
struct CategoryChange {
  Category name = Category::other;
  std::uint64_t old_physical = 0;
  std::uint64_t new_physical = 0;
  std::int64_t physical_delta = 0;
  std::uint64_t old_logical = 0;
  std::uint64_t new_logical = 0;
  std::int64_t logical_delta = 0;
};

// The bytes of one listed directory in one document.
struct DirFigures {
  std::uint64_t physical = 0;
  std::uint64_t logical = 0;
};

// One directory path from the top lists of either document. An empty side
// means the path is not in that document's top lists, which says nothing
// about its size there; the deltas then are empty too.
struct DirChange {
  std::string path;
  Category category = Category::other;
  std::string mount;
  std::optional<DirFigures> old_figures;
  std::optional<DirFigures> new_figures;
  std::optional<std::int64_t> physical_delta;
  std::optional<std::int64_t> logical_delta;
};

// Something about the two documents that makes the comparison doubtful.
enum class ComparisonWarning {
  old_newer,          // the old scan was taken after the new one
  same_time,          // both scans were taken at the same instant
  scan_modes_differ,  // both documents name their scan mode and the two differ
  tree_cuts_differ,   // both have a tree, cut at different sizes
  old_tree_missing,   // only the new document has a tree
  new_tree_missing,   // only the old document has a tree
};

// What grew most between the two scans, and where that was found.
struct BiggestGrowth {
  enum class Kind { directory, category, partition };
  Kind kind = Kind::directory;
  std::string name;                     // the path, the category key or the mount point
  Category category = Category::other;  // for a category
  std::int64_t bytes = 0;               // positive
  // The place was below the old tree's cut: `bytes` is the least it grew by.
  bool lower_bound = false;
};

// Why an entry of one tree has no figure in the other document.
enum class TreeAbsence {
  below_cut,    // its root was walked, so the entry held less than the cut
  outside_scan  // its root is not in that document's tree at all
};

// A directory or large file of either tree, matched by full path and kind,
// whose physical bytes may have changed by at least the cut. A side below the
// cut held less than the cut, so the delta is then only a bound: at least
// the other side's bytes beyond the cut. A side not scanned leaves the
// delta unknown.
struct TreeChange {
  std::string path;
  bool is_directory = true;
  std::optional<std::uint64_t> old_physical;
  std::optional<std::uint64_t> new_physical;
  TreeAbsence old_absence = TreeAbsence::below_cut;  // meaningful without old_physical
  TreeAbsence new_absence = TreeAbsence::below_cut;  // meaningful without new_physical
  // Empty when a side was not scanned.
  std::optional<std::int64_t> physical_delta;
  // A side is below the cut: the change is at least `physical_delta`, in its direction.
  bool lower_bound = false;
};

// The places that grew or shrank most at any depth, when both documents
// carry a tree, or both explain their gaps (the places outside the roots).
struct TreeChanges {
  std::uint64_t old_cut = 0;  // bytes
  std::uint64_t new_cut = 0;  // bytes
  // The larger of the two: both trees are compared as if cut there.
  std::uint64_t cut = 0;
  // Largest known change first (a bound counts as what it guarantees),
  // unknown changes last, then by path, directories before files.
  std::vector<TreeChange> changes;
  // The directory known on both sides that grew most, listed or not; the
  // deepest of equals.
  std::optional<TreeChange> largest_known_growth;
};

// A deleted file still held in either document, by the name it had, whose
// bytes differ between the two; a side where it is not held counts as 0.
struct DeletedOpenChange {
  std::string path;
  std::uint64_t old_physical = 0;
  std::uint64_t new_physical = 0;
  std::int64_t physical_delta = 0;
};

// Everything that changed from one scan document to another.
struct ScanComparison {
  ScanFacts old_scan;
  ScanFacts new_scan;
  // Whole seconds from the old to the new timestamp; empty when either is not
  // RFC 3339 text.
  std::optional<std::int64_t> interval_seconds;
  // In the order of `ComparisonWarning`, each at most once.
  std::vector<ComparisonWarning> warnings;
  // Largest absolute change of `used` first, unknown changes last, then by mount.
  std::vector<PartitionChange> partitions;
  // The index in `partitions` of the one whose `used` grew most, if any grew.
  std::optional<std::size_t> fastest_growing;
  // All seven, in category order.
  std::array<CategoryChange, kCategoryCount> categories;
  // Largest physical growth first, unknown changes last, then by path.
  std::vector<DirChange> dirs;
  // The largest physical growth among the directories, else among the
  // categories, else the largest growth of `used` among the partitions;
  // empty when nothing grew. A bound from the trees is named only when no
  // directory known on both sides grew by more.
  std::optional<BiggestGrowth> biggest_growth;
  // Only when both documents have a tree or both have gap_explained.
  std::optional<TreeChanges> tree;
  // Only when both documents have gap_explained: largest absolute delta
  // first, then by path.
  std::optional<std::vector<DeletedOpenChange>> deleted_open;
};

// Compares `old_result` with `new_result`. Pure: reads the two documents only.
// A mount or path given twice in one document counts once, by its first entry
// (a path in both top lists by its `top_dirs` entry); a category given twice
// counts by its last record, as the report shows it. In the trees, entries
// of the same kind whose full paths read the same count as one, their bytes
// added; entries below the larger cut are left out of both; a directory is
// left out of the tree changes when one listed directory below it explains
// at least 90% of its known change, with the same sign.
ScanComparison compare_scans(const ScanResult& old_result, const ScanResult& new_result);

}  // namespace koru
