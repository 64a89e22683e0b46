/*
 * Groups partitions by device, finds the devices whose used space exceeds what the scan roots were
 * charged, and splits that excess into named parts. gap_groups yields the groups with a gap;
 * explain_gap then takes one of them with measures made elsewhere, orders the lists and settles
 * the remainder. Sums saturate instead of wrapping.
 */
#include "scanner/gap_figures.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>

#include "domain/byte_counts.h"

namespace koru {

// Each half must be consumed to its last character: "8:1" gives makedev(8, 1), while "8:", "8:1x",
// "-8:1" and a number too large for unsigned int give nullopt.
std::optional<dev_t> dev_id_number(std::string_view dev_id) {
  const std::size_t colon = dev_id.find(':');
  unsigned int major_number = 0;
  unsigned int minor_number = 0;
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const char* const end = dev_id.data() + dev_id.size();
  const auto major_read = std::from_chars(dev_id.data(), dev_id.data() + colon, major_number);
  const auto minor_read = std::from_chars(dev_id.data() + colon + 1, end, minor_number);
  if (major_read.ec != std::errc{} || major_read.ptr != dev_id.data() + colon ||
      minor_read.ec != std::errc{} || minor_read.ptr != end) {
    return std::nullopt;
  }
  return makedev(major_number, minor_number);
}

std::vector<GapGroup> gap_groups(
    const std::vector<PartitionUsage>& partitions,
    const std::map<std::string, CategoryBytes, std::less<>>& partition_category_totals) {
  std::vector<GapGroup> groups;
  std::map<std::string, std::size_t> by_dev;
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    // groups.size() is the index a new group is about to take. The map only finds groups, and
    // their order stays that of first appearance.
    const auto [slot, inserted] = by_dev.try_emplace(partitions[i].dev_id, groups.size());
    if (inserted) {
      groups.push_back(GapGroup{partitions[i].dev_id, 0, {}, 0, 0});
    }
    groups[slot->second].partitions.push_back(i);
  }
  std::vector<GapGroup> with_gap;
  for (GapGroup& group : groups) {
    bool all_scoped = true;
    for (const std::size_t i : group.partitions) {
      const PartitionUsage& partition = partitions[i];
      all_scoped = all_scoped && partition.scoped;
      // Partitions of one device report the same space, so the largest figure stands for all,
      // while the charges of their mounts are added: used 100 and 100 with 30 and 40 walked leaves
      // a gap of 30.
      group.used = std::max(group.used, partition.used);
      const auto totals = partition_category_totals.find(partition.mount);
      if (totals != partition_category_totals.end()) {
        for (const ByteCounts& bytes : totals->second) {
          group.walked = saturating_add(group.walked, bytes.physical);
        }
      }
    }
    const std::optional<dev_t> dev = dev_id_number(group.dev_id);
    if (all_scoped || !dev || group.used <= group.walked) {
      continue;
    }
    group.dev = *dev;
    with_gap.push_back(std::move(group));
  }
  return with_gap;
}

GapExplained explain_gap(const GapGroup& group, const std::string& mount, GapMeasures measures) {
  GapExplained out;
  out.mount = mount;
  out.dev_id = group.dev_id;
  out.used = group.used;
  out.reserved = measures.reserved;
  out.walked = group.walked;
  out.outside_roots = measures.outside_roots;
  out.outside_places = std::move(measures.outside_places);
  out.under_mount_points_checked = measures.under_mount_points_checked;
  out.under_mount_points = measures.under_mount_points;
  out.hidden_places = std::move(measures.hidden_places);
  std::stable_sort(out.hidden_places.begin(), out.hidden_places.end(), gap_order_less<HiddenPlace>);
  out.deleted_open_checked = measures.deleted_open_checked;
  out.deleted_files = std::move(measures.deleted_files);
  std::stable_sort(out.deleted_files.begin(), out.deleted_files.end(),
                   gap_order_less<DeletedOpenFile>);
  for (const DeletedOpenFile& file : out.deleted_files) {
    out.deleted_open = saturating_add(out.deleted_open, file.physical_bytes);
  }
  out.directories_and_links = measures.directories_and_links;
  // With 100 used, 60 walked and other parts of 25, unexplained is 15; with other parts of 50,
  // overcount is 10. Reserved space is reported but not counted among the parts.
  std::uint64_t parts = out.walked;
  for (const std::uint64_t part :
       {out.outside_roots, out.under_mount_points, out.deleted_open, out.directories_and_links}) {
    parts = saturating_add(parts, part);
  }
  if (parts <= out.used) {
    out.unexplained = out.used - parts;
  } else {
    out.overcount = parts - out.used;
  }
  return out;
}

}  // namespace koru
