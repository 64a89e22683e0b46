#include "reclaim/unit_finder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "reclaim/mount_use.h"
#include "scanner/mount_table.h"
#include "scanner/walk.h"
#include "util/os_error.h"

namespace koru {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names of the directories directly inside `base`, in byte order.
Result<std::vector<std::string>> list_directories(const std::string& base) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(base.c_str()));
  if (!dir) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      return std::vector<std::string>{};
    }
    return make_error("cannot list " + base + ": " + os_error_text(error));
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
    errno = 0;
  }
  if (errno != 0) {
    const int error = errno;
    return make_error("cannot list " + base + ": " + os_error_text(error));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool exists(const std::string& path) {
  struct stat metadata;
  return ::stat(path.c_str(), &metadata) == 0;
}

}  // namespace

Result<std::vector<ReclaimUnit>> find_units(const ReclaimLayout& layout) {
  struct stat root;
  if (::stat(layout.running_root.c_str(), &root) != 0) {
    const int error = errno;
    return make_error("cannot read " + layout.running_root + ": " + os_error_text(error));
  }
  // Without a mount table no data deployment can be shown to be in use.
  Result<std::vector<MountEntry>> mounts = read_mount_table(layout.mountinfo);
  const std::vector<MountEntry> no_mounts;
  const std::vector<MountEntry>& mount_list = mounts ? *mounts : no_mounts;

  const std::pair<const std::string*, UnitKind> bases[] = {
      {&layout.system_deploy, UnitKind::system_deployment},
      {&layout.data_deploy, UnitKind::data_deployment},
      {&layout.layer, UnitKind::layer},
      {&layout.snapshot, UnitKind::snapshot},
  };
  std::vector<ReclaimUnit> units;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const auto& [base, kind] : bases) {
    Result<std::vector<std::string>> names = list_directories(*base);
    if (!names) {
      return std::move(names).error();
    }
    for (const std::string& name : *names) {
      ReclaimUnit unit;
      unit.kind = kind;
      unit.path = *base + (base->ends_with('/') ? "" : "/") + name;
      // lstat: a link to a directory is not a unit, and its target is
      // reached (if at all) under its own name.
      struct stat metadata;
      if (::lstat(unit.path.c_str(), &metadata) != 0 || !S_ISDIR(metadata.st_mode)) {
        continue;
      }
      if (!seen.insert({metadata.st_dev, metadata.st_ino}).second) {
        continue;
      }
      unit.backup = kind == UnitKind::layer && name.ends_with(".bak");
      if (kind == UnitKind::system_deployment) {
        unit.in_use = metadata.st_dev == root.st_dev && metadata.st_ino == root.st_ino;
      } else if (kind == UnitKind::data_deployment) {
        unit.in_use = !exists(unit.path + "/" + std::string(kPendingCleanFlag)) &&
                      mounted_elsewhere(mount_list, unit.path, dev_id_text(metadata.st_dev));
      }
      units.push_back(std::move(unit));
    }
  }
  return units;
}

}  // namespace koru
