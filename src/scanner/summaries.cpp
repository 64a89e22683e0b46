#include "scanner/summaries.h"

namespace koru {

std::map<std::string, std::uint64_t> backfill_unattributed_gap(const std::vector<PartitionUsage>&,
                                                               ScanTally&) {
  return {};
}

CategorySummaries build_category_summaries(const ScanTally&) {
  return {};
}

TopDirLists build_top_dirs(const ScanTally&, std::size_t) {
  return {};
}

}  // namespace koru
