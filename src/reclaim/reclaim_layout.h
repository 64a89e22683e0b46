#pragma once

#include <string>
#include <vector>

#include "domain/layout.h"

namespace koru {

// Where `reclaim` looks: the ostree sysroot, the four unit bases, the
// repository, the boot loader entries, the running root and the mount table.
// The defaults are the system's fixed layout; tests point them into a
// scratch tree.
struct ReclaimLayout {
  std::string sysroot{"/sysroot"};
  std::string system_deploy{kSystemDeployDir};
  std::string data_deploy{kDataDeployDir};
  std::string layer{kModLayerDir};
  std::string snapshot{kSnapshotDir};
  std::string repository{"/sysroot/ostree/repo"};
  // The first of these that holds ostree entries is read: the boot partition
  // of a booted system, then the sysroot's own /boot.
  std::vector<std::string> boot_entries{"/boot/loader/entries", "/sysroot/boot/loader/entries"};
  std::string running_root{"/"};
  std::string mountinfo{"/proc/self/mountinfo"};
};

}  // namespace koru
