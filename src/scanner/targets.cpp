#include "scanner/targets.h"

namespace koru {

std::optional<FsFigures> system_statvfs(const std::string&) {
  return std::nullopt;
}

Result<TargetSelection> select_targets(const std::vector<MountEntry>&,
                                       const std::vector<std::string>&, const StatvfsFunction&) {
  return make_error("no target partitions found");
}

}  // namespace koru
