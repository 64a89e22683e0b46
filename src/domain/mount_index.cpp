/*
 * Groups the target partitions by device number and picks the mount a file's usage is charged to.
 * The constructor does the parsing and sorting once; a lookup then takes a device's mounts from
 * the index, finds the one containing the path, and can cut the path down to a first-level
 * directory below that mount. Mount texts are views into the index's own strings, so results must
 * not outlive it.
 */
#include "domain/mount_index.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "util/path.h"

namespace koru {
namespace {

// The device number whose dev_id_text is exactly `dev_id`, if there is one.
std::optional<dev_t> parse_dev_id(std::string_view dev_id) {
  const std::size_t colon = dev_id.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  unsigned int major_number = 0;
  unsigned int minor_number = 0;
  const char* end = dev_id.data() + dev_id.size();
  // from_chars stops quietly at the first non-digit, so the end pointers are compared too: "8:1x"
  // parses as 8 and 1 but is rejected.
  const auto major_parse = std::from_chars(dev_id.data(), dev_id.data() + colon, major_number);
  const auto minor_parse = std::from_chars(dev_id.data() + colon + 1, end, minor_number);
  if (major_parse.ec != std::errc{} || major_parse.ptr != dev_id.data() + colon ||
      minor_parse.ec != std::errc{} || minor_parse.ptr != end) {
    return std::nullopt;
  }
  const dev_t dev = makedev(major_number, minor_number);
  // Texts with leading zeros or signs never equal a file's dev_id.
  if (dev_id_text(dev) != dev_id) {
    return std::nullopt;
  }
  return dev;
}

}  // namespace

MountIndex::MountIndex(const std::vector<PartitionUsage>& partitions) {
  const auto slot_of = [this](std::string_view mount) {
    const auto found = std::find(m_partition_mounts.begin(), m_partition_mounts.end(), mount);
    return found == m_partition_mounts.end()
               ? kNoPartition
               : static_cast<std::size_t>(found - m_partition_mounts.begin());
  };
  for (const PartitionUsage& partition : partitions) {
    // Partitions sharing a mount share one slot, numbered by first appearance.
    if (slot_of(partition.mount) == kNoPartition) {
      m_partition_mounts.push_back(partition.mount);
    }
  }
  // Views below point into m_partition_mounts, which no longer changes.
  m_unknown.fallback = {"/", slot_of("/")};
  for (const PartitionUsage& partition : partitions) {
    const std::optional<dev_t> dev = parse_dev_id(partition.dev_id);
    if (!dev) {
      continue;
    }
    const std::size_t slot = slot_of(partition.mount);
    const ChargeMount mount{m_partition_mounts[slot], slot};
    auto [entry, inserted] = m_devices.try_emplace(*dev);
    if (inserted) {
      // Taken in input order, before the sort below reorders the mounts.
      entry->second.fallback = mount;
    }
    entry->second.mounts.push_back(mount);
  }
  for (auto& [dev, device] : m_devices) {
    std::stable_sort(
        device.mounts.begin(), device.mounts.end(),
        [](const ChargeMount& a, const ChargeMount& b) { return a.text.size() > b.text.size(); });
  }
}

const DeviceMounts& MountIndex::device(dev_t dev) const {
  const auto found = m_devices.find(dev);
  return found == m_devices.end() ? m_unknown : found->second;
}

const ChargeMount& resolve_file_mount(std::string_view path, const DeviceMounts& device) {
  for (const ChargeMount& mount : device.mounts) {
    // Longest first makes the first match the deepest: "/home/a" matches "/home" before "/".
    if (normalized_path_within(path, mount.text)) {
      return mount;
    }
  }
  return device.fallback;
}

std::string_view other_dir_key(std::string_view path, std::string_view mount) {
  if (mount == "/") {
    if (path == "/") {
      return "/";
    }
    // "/usr/lib/x" gives "/usr"; without a second slash, find returns npos and the whole path is
    // kept.
    return path.substr(0, path.find('/', 1));
  }
  if (normalized_path_within(path, mount)) {
    if (path.size() <= mount.size()) {
      return mount;
    }
    // With mount "/var", "/var/lib/x" is searched from offset 5 and gives "/var/lib".
    return path.substr(0, path.find('/', mount.size() + 1));
  }
  // A path charged to a fallback mount that does not contain it is collected under the mount
  // itself.
  return mount;
}

std::string dev_id_text(dev_t device) {
  const std::uint64_t dev = device;
  // Both numbers are split across the word: 0x801 gives "8:1".
  const std::uint64_t major_number = ((dev >> 8) & 0xfff) | ((dev >> 32) & 0xfffff000);
  const std::uint64_t minor_number = (dev & 0xff) | ((dev >> 12) & 0xffffff00);
  return std::to_string(major_number) + ":" + std::to_string(minor_number);
}

}  // namespace koru
