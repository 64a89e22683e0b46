#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/alias_record.h"
#include "domain/mount_table.h"
#include "model/scan_result.h"
#include "util/result.h"

namespace koru {

// The statvfs figures the target selection needs, in f_frsize units.
struct FsFigures {
  std::uint64_t frsize = 0;
  std::uint64_t blocks = 0;
  std::uint64_t bfree = 0;
  std::uint64_t bavail = 0;
};

// Reads the figures of a mount point, given as the raw bytes of its
// normalized path; nullopt when the call fails.
using StatvfsFunction = std::function<std::optional<FsFigures>(const std::string& mount)>;

// statvfs(2) on `mount`, retried when interrupted.
std::optional<FsFigures> system_statvfs(const std::string& mount);

// The chosen targets. Every text in them is display text: mount table bytes
// that are not UTF-8 are replaced by U+FFFD, while matching, ordering and
// statvfs work on the raw bytes.
struct TargetSelection {
  std::vector<PartitionUsage> partitions;  // sorted, with dev_id, root and scoped filled
  std::vector<AliasRecord> mount_aliases;  // "same-mirror-mount" records in order
};

// Chooses the target partitions from the mount table and the final
// (normalized) scan roots; fails with "no target partitions found".
Result<TargetSelection> select_targets(const std::vector<MountEntry>& mounts,
                                       const std::vector<std::string>& roots,
                                       const StatvfsFunction& statvfs_of);

}  // namespace koru
