#pragma once

#include <string>

#include "scanner/layout.h"

namespace koru {

// Where `reclaim` looks: the four unit bases, the repository, the running
// root and the mount table. The defaults are the system's fixed layout; tests
// point them into a scratch tree.
struct ReclaimLayout {
  std::string system_deploy{kSystemDeployDir};
  std::string data_deploy{kDataDeployDir};
  std::string layer{kModLayerDir};
  std::string snapshot{kSnapshotDir};
  std::string repository{"/sysroot/ostree/repo"};
  std::string running_root{"/"};
  std::string mountinfo{"/proc/self/mountinfo"};
};

}  // namespace koru
