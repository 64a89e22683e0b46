#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/layout.h"
#include "domain/scan_mode.h"
#include "model/scan_result.h"

namespace koru {

// The used share of `total` at which the partition-usage rule flags a
// partition mounted at `mount`: 0.85 for "/boot", 0.9 for any other mount.
double critical_usage_ratio(std::string_view mount);

// True when the partition-usage rule flags `partition`: its `total` is not 0
// and `used` / `total` reaches critical_usage_ratio of its mount.
bool partition_usage_is_high(const PartitionUsage& partition);

// The advice of the last rule, which every scan carries: never delete by hand
// below the deployment data directories named in its evidence.
Recommendation deployment_data_guard();

// The directories a "deny" recommendation names in its evidence (the values
// of its keys path1, path2, ...), in key order; none for other levels.
std::vector<std::string> denied_paths(const Recommendation& recommendation);

// Derives the six recommendation rules from the document as it stands.
// `data_dir` is where the pending-clean markers are looked for.
std::vector<Recommendation> build_recommendations(
    const ScanResult& document, std::int32_t threshold_mib, ScanMode mode,
    const std::string& data_dir = std::string(kDataDeployDir));

}  // namespace koru
