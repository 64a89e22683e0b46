/*
 * Turns the figures of a finished scan into a list of advice, each item carrying its numbers as
 * text evidence. The rules run in a fixed order and append independently: mod layer size,
 * partition fill, pending-clean markers, size of the "other" category, unattributed gaps, and a
 * closing guard. They read the categories, partitions and other_top_dirs of the document, so those
 * must be filled in before the call. The lookup maps hold views and pointers into the document,
 * which stays unchanged meanwhile.
 */
#include "scanner/recommendations.h"

#include <algorithm>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "domain/byte_counts.h"
#include "scanner/summaries.h"

namespace koru {
namespace {

constexpr std::uint64_t kMebibyte = 1048576;
constexpr double kFullModeGapRatio = 0.45;
constexpr double kImmutableModeGapRatio = 0.2;

// A category missing from the document counts as 0 bytes, the same as an empty one.
std::uint64_t category_physical(const ScanResult& document, Category category) {
  const auto it = std::find_if(document.categories.begin(), document.categories.end(),
                               [category](const CategoryUsage& u) { return u.name == category; });
  return it == document.categories.end() ? 0 : it->physical_bytes;
}

}  // namespace

std::vector<Recommendation> build_recommendations(const ScanResult& document,
                                                  std::int32_t threshold_mib, ScanMode mode,
                                                  const PendingCleanFlags& pending) {
  std::vector<Recommendation> recommendations;

  // Widened to 64 bits before multiplying, so a large setting cannot overflow: 4096 MiB gives
  // 4294967296 bytes.
  const std::int64_t threshold = static_cast<std::int64_t>(threshold_mib) * kMebibyte;
  const std::uint64_t mod_layer_bytes = category_physical(document, Category::mod_layer);
  // A zero or negative threshold gives the advice whatever the usage. Testing it first also keeps
  // a negative value from being cast to a huge unsigned limit.
  if (threshold <= 0 || mod_layer_bytes >= static_cast<std::uint64_t>(threshold)) {
    recommendations.push_back({"safe",
                               "mod layer usage is high",
                               "consider running the official auto-refresh flow then rebooting",
                               {{"category", "mod_layer"},
                                {"bytes", std::to_string(mod_layer_bytes)},
                                {"threshold", std::to_string(threshold)}}});
  }

  for (const PartitionUsage& partition : document.partitions) {
    if (!partition_usage_is_high(partition)) {
      continue;
    }
    // "/boot" is judged by its own ratio only, so it never gets the critical advice.
    Recommendation advice =
        partition.mount == kBootMount
            ? Recommendation{"confirm",
                             "/boot usage is high",
                             "check old kernels and deploy artifacts in boot",
                             {}}
            : Recommendation{"confirm",
                             "partition usage is critically high",
                             "prioritize top dirs cleanup and leave rollback headroom",
                             {}};
    // Set after the choice of text, so both variants carry the same three figures.
    advice.evidence = {{"mount", partition.mount},
                       {"used", std::to_string(partition.used)},
                       {"total", std::to_string(partition.total)}};
    recommendations.push_back(std::move(advice));
  }

  if (pending.count > 0) {
    recommendations.push_back(
        {"confirm",
         "pending clean flags detected",
         "finish an official cleanup flow then scan again",
         {{"path", pending.data_dir}, {"count", std::to_string(pending.count)}}});
  }

  // Partitions with the same dev_id report the same storage, so only the largest figure per device
  // counts: 100 and 90 on one device add 100, not 190.
  absl::flat_hash_map<std::string_view, std::uint64_t> max_used_by_dev;
  for (const PartitionUsage& partition : document.partitions) {
    std::uint64_t& max_used = max_used_by_dev[partition.dev_id];
    max_used = std::max(max_used, partition.used);
  }
  std::uint64_t deduplicated_used = 0;
  for (const auto& [dev_id, used] : max_used_by_dev) {
    deduplicated_used = saturating_add(deduplicated_used, used);
  }
  const std::uint64_t other_bytes = category_physical(document, Category::other);
  // Integer division rounds the limit down: with 100 bytes used it is 33, so 34 bytes trigger the
  // advice and 33 do not. With nothing used the rule is skipped, or a single byte would be enough.
  if (deduplicated_used > 0 && other_bytes > deduplicated_used / 3) {
    Recommendation advice{"confirm",
                          "other category is too large",
                          "review other top dirs to find uncategorized storage hotspots",
                          {{"category", "other"}, {"bytes", std::to_string(other_bytes)}}};
    // Names the first entry as the list stands; nothing is sorted here, so the caller's order
    // decides which directory is shown.
    if (!document.other_top_dirs.empty()) {
      const TopDir& first = document.other_top_dirs.front();
      advice.evidence.emplace("top_path", first.path);
      advice.evidence.emplace("top_bytes", std::to_string(first.physical_bytes));
    }
    recommendations.push_back(std::move(advice));
  }

  absl::flat_hash_map<std::string_view, const PartitionUsage*> partition_by_mount;
  for (const PartitionUsage& partition : document.partitions) {
    // When a mount is listed twice, the first partition is kept.
    partition_by_mount.try_emplace(partition.mount, &partition);
  }
  const bool immutable = mode == ScanMode::immutable;
  const double gap_ratio = immutable ? kImmutableModeGapRatio : kFullModeGapRatio;
  for (const TopDir& entry : document.other_top_dirs) {
    // Only the entries standing for unattributed space matter here; ordinary directories are
    // passed over.
    if (entry.path.find(kGapEntryName) == std::string::npos) {
      continue;
    }
    const auto it = partition_by_mount.find(entry.mount);
    // A zero here would be the divisor below, and a mount without a partition has nothing to
    // compare with.
    if (it == partition_by_mount.end() || it->second->used == 0) {
      continue;
    }
    const std::uint64_t used = it->second->used;
    // The limit itself is reported. A gap of 300 out of 1000 used is 0.3: enough in immutable mode
    // with its limit of 0.2, too little in the others with 0.45.
    if (static_cast<double>(entry.physical_bytes) / static_cast<double>(used) < gap_ratio) {
      continue;
    }
    recommendations.push_back(
        {"confirm",
         immutable ? "immutable mode found large non-immutable usage"
                   : "unattributed usage is high",
         immutable ? "this usually means user data or extra mounts dominate storage"
                   : "use top dirs and mount mapping to locate hidden storage consumers",
         {{"mount", entry.mount},
          {"path", entry.path},
          {"gap_bytes", std::to_string(entry.physical_bytes)},
          {"used", std::to_string(used)}}});
  }

  // Added on every call, so the result is never empty and this item is always last.
  recommendations.push_back(deployment_data_guard());
  return recommendations;
}

}  // namespace koru
