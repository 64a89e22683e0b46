#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/scan_result.h"
#include "scanner/scan_tally.h"

namespace koru {

// A device group of the target partitions whose used space exceeds what the
// roots charged to it.
struct GapGroup {
  std::string dev_id;
  dev_t dev = 0;
  std::vector<std::size_t> partitions;  // indexes into the partition list, in order
  std::uint64_t used = 0;               // the largest used of the group
  std::uint64_t walked = 0;             // physical bytes charged to the group's mounts
};

// The groups with a gap, in partition order, grouped and measured as the
// backfill of the gap does; a group of sub-tree mounts only has none.
std::vector<GapGroup> gap_groups(
    const std::vector<PartitionUsage>& partitions,
    const std::map<std::string, CategoryBytes, std::less<>>& partition_category_totals);

// The device number of a "major:minor" text.
std::optional<dev_t> dev_id_number(std::string_view dev_id);

// What was measured on one group's device beyond its roots.
struct GapMeasures {
  std::uint64_t reserved = 0;
  std::uint64_t outside_roots = 0;
  std::vector<TreeDir> outside_places;
  bool under_mount_points_checked = false;
  std::uint64_t under_mount_points = 0;
  std::vector<HiddenPlace> hidden_places;
  bool deleted_open_checked = false;
  std::vector<DeletedOpenFile> deleted_files;
  std::uint64_t directories_and_links = 0;
};

// The explanation of one group: the measures with their lists ordered, the
// deleted bytes summed, and the rest settled so that the parts add up to
// `used`: unexplained when they fall short, overcount when they exceed it.
GapExplained explain_gap(const GapGroup& group, const std::string& mount, GapMeasures measures);

}  // namespace koru
