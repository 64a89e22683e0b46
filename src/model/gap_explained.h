#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Included by model/scan_result.h once TreeDir is defined; include that.

namespace koru {

// Files of a device hidden beneath one mount point: on the disk, yet shown
// by no walk of the live tree.
struct HiddenPlace {
  std::string path;  // the mount point, converted like paths in top_dirs
  std::uint64_t physical_bytes = 0;
  std::uint64_t logical_bytes = 0;
  std::uint64_t files = 0;

  bool operator==(const HiddenPlace&) const = default;
};

// Whether `a` comes before `b` in the lists of a gap: physical bytes,
// largest first, then the path byte by byte.
template <typename Place>
bool gap_order_less(const Place& a, const Place& b) {
  if (a.physical_bytes != b.physical_bytes) {
    return a.physical_bytes > b.physical_bytes;
  }
  return a.path < b.path;
}

// A process holding a deleted file open or mapped.
struct FileHolder {
  std::int64_t pid = 0;
  std::string command;  // the process's comm, converted like paths
  std::uint64_t uid = 0;

  bool operator==(const FileHolder&) const = default;
};

// A regular file with no name left that processes still hold.
struct DeletedOpenFile {
  std::string path;  // the name it had, converted like paths
  std::uint64_t physical_bytes = 0;
  std::uint64_t logical_bytes = 0;
  std::vector<FileHolder> holders;  // by pid; never empty

  bool operator==(const DeletedOpenFile&) const = default;
};

// Where the used space of one device group goes beyond what the scan roots
// charged. The parts add up to `used` exactly:
// walked + outside_roots + under_mount_points + deleted_open
//   + directories_and_links + unexplained - overcount = used.
struct GapExplained {
  std::string mount;   // the mount the group's gap is charged to
  std::string dev_id;  // major:minor
  std::uint64_t used = 0;
  std::uint64_t reserved = 0;  // blocks only root may use; not part of used
  std::uint64_t walked = 0;    // what the roots charged on the device
  std::uint64_t outside_roots = 0;
  std::vector<TreeDir> outside_places;  // one node per walked mount, cut as the tree
  bool under_mount_points_checked = false;
  std::uint64_t under_mount_points = 0;
  std::vector<HiddenPlace> hidden_places;  // largest first, then by path
  bool deleted_open_checked = false;
  std::uint64_t deleted_open = 0;
  std::vector<DeletedOpenFile> deleted_files;  // largest first, then by path
  std::uint64_t directories_and_links = 0;
  std::uint64_t unexplained = 0;
  std::uint64_t overcount = 0;

  bool operator==(const GapExplained&) const = default;
};

}  // namespace koru
