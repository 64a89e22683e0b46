#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "model/scan_result.h"

namespace koru {

// Marks a mount that is not a target partition: nothing but the category and
// root totals grow for files charged to it.
inline constexpr std::size_t kNoPartition = static_cast<std::size_t>(-1);

// A mount files are charged to, and the slot of its partition in
// MountIndex::partition_mounts() (kNoPartition when it is not a target).
struct ChargeMount {
  std::string_view text;
  std::size_t partition = kNoPartition;
};

// The mounts the files of one device are charged to.
struct DeviceMounts {
  std::vector<ChargeMount> mounts;  // longest first; equal lengths keep partition order
  ChargeMount fallback;             // the device's first partition, or "/"
};

// Where the files of every device are charged, built once from the sorted
// target partitions. Never changes afterwards, so threads may share it.
class MountIndex {
 public:
  explicit MountIndex(const std::vector<PartitionUsage>& partitions);

  // The mounts of device `dev`; a device no partition has is charged to "/".
  const DeviceMounts& device(dev_t dev) const;

  // The distinct partition mounts, by slot.
  const std::vector<std::string>& partition_mounts() const { return m_partition_mounts; }

 private:
  std::vector<std::string> m_partition_mounts;
  absl::flat_hash_map<dev_t, DeviceMounts> m_devices;
  DeviceMounts m_unknown;
};

// The mount a file at normalized `path` on a device with mounts `device` is
// charged to: the longest mount containing it, else the device's first
// partition, else "/". Never allocates.
const ChargeMount& resolve_file_mount(std::string_view path, const DeviceMounts& device);

// The first-level directory under which an unclaimed file at `path`, charged
// to `mount`, is collected, as raw bytes (a prefix of `path` or `mount`).
// Both arguments must be normalized. Never allocates.
std::string_view other_dir_key(std::string_view path, std::string_view mount);

// The "major:minor" text of a device number, split as glibc's major()/minor().
std::string dev_id_text(dev_t device);

}  // namespace koru
