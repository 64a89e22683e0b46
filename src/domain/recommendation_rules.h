#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/scan_result.h"

namespace koru {

// The mount that the partition-usage rule judges by a ratio of its own.
inline constexpr std::string_view kBootMount = "/boot";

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

}  // namespace koru
