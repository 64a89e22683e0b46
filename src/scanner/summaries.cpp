#include "scanner/summaries.h"

#include <algorithm>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "util/utf8.h"

namespace koru {
namespace {

// Physical bytes charged to `mount`: every category when `with_other`, else
// the six named ones; 0 when the mount has no entry.
std::uint64_t charged_bytes(const ScanTally& tally, const std::string& mount, bool with_other) {
  const auto it = tally.partition_category_totals.find(mount);
  if (it == tally.partition_category_totals.end()) {
    return 0;
  }
  std::uint64_t sum = 0;
  for (const Category category : kAllCategories) {
    if (with_other || category != Category::other) {
      sum = saturating_add(sum, it->second[category_index(category)].physical);
    }
  }
  return sum;
}

// True when `candidate` wins a tie of attributed bytes over `best`: the
// shorter mount text, or the byte-wise smaller one of equal length.
bool preferred_on_tie(std::string_view candidate, std::string_view best) {
  if (candidate.size() != best.size()) {
    return candidate.size() < best.size();
  }
  return candidate < best;
}

// The root mount is handled apart to avoid a double slash: "/" gives "/<unattributed-used-gap>",
// "/home" gives "/home/<unattributed-used-gap>".
std::string gap_entry_path(const std::string& mount) {
  if (mount == "/") {
    return "/" + std::string(kGapEntryName);
  }
  return mount + "/" + std::string(kGapEntryName);
}

// Lists every category in order, including those with zero bytes, so all lists have the same
// length.
std::vector<CategoryUsage> category_usages(const CategoryBytes& bytes) {
  std::vector<CategoryUsage> usages;
  usages.reserve(kCategoryCount);
  for (const Category category : kAllCategories) {
    const ByteCounts& counts = bytes[category_index(category)];
    usages.push_back(CategoryUsage{category, counts.physical, counts.logical});
  }
  return usages;
}

}  // namespace

std::map<std::string, std::uint64_t> backfill_unattributed_gap(
    const std::vector<PartitionUsage>& partitions, ScanTally& tally) {
  // Groups keep partition order inside and first-appearance order between them.
  std::vector<std::vector<const PartitionUsage*>> groups;
  absl::flat_hash_map<std::string_view, std::size_t> group_of_dev;
  for (const PartitionUsage& partition : partitions) {
    const auto [it, inserted] = group_of_dev.try_emplace(partition.dev_id, groups.size());
    if (inserted) {
      groups.emplace_back();
    }
    groups[it->second].push_back(&partition);
  }

  std::map<std::string, std::uint64_t> backfill_by_mount;
  constexpr std::size_t other = category_index(Category::other);
  for (const auto& group : groups) {
    if (std::all_of(group.begin(), group.end(), [](const auto* q) { return q->scoped; })) {
      continue;
    }
    std::uint64_t max_used = 0;
    std::uint64_t attributed_sum = 0;
    const PartitionUsage* target = group.front();
    // The gap is what no walked file explains, so files charged to `other`
    // count against it too; the target is still the partition whose named
    // categories hold the most.
    std::uint64_t best_score = charged_bytes(tally, target->mount, false);
    for (const PartitionUsage* q : group) {
      max_used = std::max(max_used, q->used);
      attributed_sum = saturating_add(attributed_sum, charged_bytes(tally, q->mount, true));
      if (q == group.front()) {
        continue;
      }
      const std::uint64_t score = charged_bytes(tally, q->mount, false);
      if (score > best_score ||
          (score == best_score && preferred_on_tie(q->mount, target->mount))) {
        target = q;
        best_score = score;
      }
    }
    if (max_used <= attributed_sum) {
      continue;
    }
    const std::uint64_t gap = max_used - attributed_sum;
    ByteCounts& total_other = tally.category_totals[other];
    total_other.physical = saturating_add(total_other.physical, gap);
    ByteCounts& partition_other = tally.partition_category_totals[target->mount][other];
    partition_other.physical = saturating_add(partition_other.physical, gap);
    std::uint64_t& charged = backfill_by_mount[target->mount];
    charged = saturating_add(charged, gap);
  }

  for (const auto& [mount, count] : backfill_by_mount) {
    if (count != 0) {
      tally.other_dirs.insert_or_assign(gap_entry_path(mount),
                                        OtherDirTally{ByteCounts{count, 0}, mount});
    }
  }
  return backfill_by_mount;
}

CategorySummaries build_category_summaries(const ScanTally& tally) {
  CategorySummaries summaries;
  summaries.categories = category_usages(tally.category_totals);
  for (const auto& [mount, bytes] : tally.partition_category_totals) {
    summaries.partition_by_category.emplace(mount, category_usages(bytes));
  }
  return summaries;
}

TopDirLists build_top_dirs(const ScanTally& tally, std::size_t top) {
  TopDirLists lists;

  lists.top_dirs.reserve(tally.roots.size());
  for (const RootTally& root : tally.roots) {
    lists.top_dirs.push_back(TopDir{lossy_utf8(root.path), root.category, root.mount,
                                    root.bytes.physical, root.bytes.logical});
  }
  // Stable, so roots of equal size stay in walk order.
  std::stable_sort(
      lists.top_dirs.begin(), lists.top_dirs.end(),
      [](const TopDir& a, const TopDir& b) { return a.physical_bytes > b.physical_bytes; });
  // Without this test, resize would pad a short list with empty records.
  if (lists.top_dirs.size() > top) {
    lists.top_dirs.resize(top);
  }

  // Only the pointers are sorted so that entries beyond `top` are never copied.
  using Entry = std::pair<const std::string, OtherDirTally>;
  // Pointers into the hash map stay valid because the tally is const here and nothing is inserted.
  std::vector<const Entry*> entries;
  entries.reserve(tally.other_dirs.size());
  for (const Entry& entry : tally.other_dirs) {
    entries.push_back(&entry);
  }
  // The minimum keeps the iterator in range when there are fewer entries than `top`; a `top` of 0
  // gives an empty list.
  const auto kept = entries.begin() + static_cast<std::ptrdiff_t>(std::min(top, entries.size()));
  // Keys are unique, so (bytes, path) is a total order and the result is stable.
  std::partial_sort(entries.begin(), kept, entries.end(), [](const Entry* a, const Entry* b) {
    if (a->second.bytes.physical != b->second.bytes.physical) {
      return a->second.bytes.physical > b->second.bytes.physical;
    }
    return a->first < b->first;
  });
  lists.other_top_dirs.reserve(static_cast<std::size_t>(kept - entries.begin()));
  for (auto it = entries.begin(); it != kept; ++it) {
    const Entry& entry = **it;
    // The key is already display text, so unlike the root paths above it is not converted.
    lists.other_top_dirs.push_back(TopDir{entry.first, Category::other, entry.second.mount,
                                          entry.second.bytes.physical, entry.second.bytes.logical});
  }
  return lists;
}

}  // namespace koru
