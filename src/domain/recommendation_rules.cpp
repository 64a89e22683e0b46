/*
 * Judges partition usage against a ratio chosen by mount, and builds the fixed deny advice in the
 * shape denied_paths reads back: level "deny" and evidence keys starting with "path".
 */
#include "domain/recommendation_rules.h"

#include "domain/layout.h"

namespace koru {
namespace {

constexpr double kBootUsageRatio = 0.85;
constexpr double kCriticalUsageRatio = 0.9;

}  // namespace

double critical_usage_ratio(std::string_view mount) {
  return mount == kBootMount ? kBootUsageRatio : kCriticalUsageRatio;
}

bool partition_usage_is_high(const PartitionUsage& partition) {
  // A zero total has no usable ratio: dividing by it would give NaN or infinity, and infinity
  // would count as high.
  if (partition.total == 0) {
    return false;
  }
  // Integer division would drop the fraction; 87 used of 100 gives 0.87, high on /boot but not
  // elsewhere.
  const double ratio = static_cast<double>(partition.used) / static_cast<double>(partition.total);
  return ratio >= critical_usage_ratio(partition.mount);
}

Recommendation deployment_data_guard() {
  return {"deny",
          "do not delete active deploy data manually",
          "avoid direct deletes under /persistent/ostree/data and /persistent/overlay/data",
          {{"path1", std::string(kDataDeployDir)}, {"path2", std::string(kModLayerDir)}}};
}

std::vector<std::string> denied_paths(const Recommendation& recommendation) {
  std::vector<std::string> paths;
  if (recommendation.level != "deny") {
    return paths;
  }
  for (const auto& [key, value] : recommendation.evidence) {
    if (key.starts_with("path")) {
      paths.push_back(value);
    }
  }
  return paths;
}

}  // namespace koru
