#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "model/scan_result.h"

namespace koru {

// The deleted files that processes still hold, per device.
struct DeletedOpenScan {
  bool checked = false;  // false when the process table could not be read
  absl::flat_hash_map<dev_t, std::vector<DeletedOpenFile>> files;  // largest first, then by path
};

// Reads every process's open files (`<proc>/<pid>/fd/*`) and mappings
// (`<proc>/<pid>/map_files/*`) and keeps the regular files with no link left
// that lie on one of `devices`: each (device, inode) once, with the name it
// had and every holder by pid. A process that exits while it is read is
// skipped. Up to `threads` threads share the processes.
DeletedOpenScan find_deleted_open(const std::string& proc,
                                  const absl::flat_hash_set<dev_t>& devices,
                                  std::size_t threads = 1);

// The name a deleted file had, from the text of its /proc link: without the
// " (deleted)" the kernel appends.
std::string deleted_file_name(std::string link_text);

}  // namespace koru
