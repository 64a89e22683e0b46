#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/scan_result.h"
#include "scanner/scan_tally.h"

namespace koru {

// Name of the pseudo directory that carries a mount's unattributed gap.
inline constexpr std::string_view kGapEntryName = "<unattributed-used-gap>";

// Charges each device's used space that no named category explains to
// `other` (physical bytes only), adds the gap entries to `tally.other_dirs`,
// and returns the gap charged per mount (only mounts that received one).
std::map<std::string, std::uint64_t> backfill_unattributed_gap(
    const std::vector<PartitionUsage>& partitions, ScanTally& tally);

struct CategorySummaries {
  std::vector<CategoryUsage> categories;  // seven records in category order
  std::map<std::string, std::vector<CategoryUsage>> partition_by_category;
};

// The `categories` list and the `partition_by_category` map from the tallies.
CategorySummaries build_category_summaries(const ScanTally& tally);

struct TopDirLists {
  std::vector<TopDir> top_dirs;
  std::vector<TopDir> other_top_dirs;
};

// The largest scan roots and the largest unclaimed first-level directories,
// each list cut to `top` entries.
TopDirLists build_top_dirs(const ScanTally& tally, std::size_t top);

}  // namespace koru
