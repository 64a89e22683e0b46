#include "temp_tree.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

namespace koru::testing {
namespace {

constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// True when the directory open as `fd` is the root of a mount, or lies on
// another device than `device`: its content belongs to another tree.
bool is_other_mount(int fd, dev_t device) {
  struct statx status {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &status) != 0) {
    return true;
  }
  if ((status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
      (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
    return true;
  }
  return ::makedev(status.stx_dev_major, status.stx_dev_minor) != device;
}

// Removes every entry of the directory open as `fd` but its subdirectories,
// whose names it returns.
std::vector<std::string> remove_all_but_directories(int fd) {
  std::vector<std::string> subdirectories;
  // fdopendir takes over the handle it is given; the caller keeps `fd`.
  DIR* listing = ::fdopendir(::dup(fd));
  if (listing == nullptr) {
    return subdirectories;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
      continue;
    }
    if (::unlinkat(fd, name, 0) != 0 && errno == EISDIR) {
      subdirectories.emplace_back(name);
    }
  }
  ::closedir(listing);
  return subdirectories;
}

}  // namespace

void remove_tree(const std::string& root) {
  int fd = ::open(root.c_str(), kListFlags);
  if (fd < 0) {
    ::unlink(root.c_str());
    return;
  }
  struct stat top {};
  if (::fstat(fd, &top) != 0) {
    ::close(fd);
    return;
  }
  // Per level from the root down, the subdirectories still to empty. Only
  // the deepest level's handle stays open: going up reopens the parent
  // through "..", so a chain deeper than the handle limit (or PATH_MAX) is
  // removed all the same, in time linear in its entries.
  std::vector<std::vector<std::string>> pending = {remove_all_but_directories(fd)};
  while (fd >= 0) {
    std::vector<std::string>& left = pending.back();
    if (left.empty()) {
      if (pending.size() == 1) {
        break;
      }
      pending.pop_back();
      const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = parent;
      if (fd >= 0) {
        ::unlinkat(fd, pending.back().back().c_str(), AT_REMOVEDIR);
      }
      pending.back().pop_back();
      continue;
    }
    const int child = ::openat(fd, left.back().c_str(), kListFlags);
    if (child < 0 || is_other_mount(child, top.st_dev)) {
      // Left in place: the removal of the root fails in turn.
      if (child >= 0) {
        ::close(child);
      }
      left.pop_back();
      continue;
    }
    ::close(fd);
    fd = child;
    pending.push_back(remove_all_but_directories(fd));
  }
  if (fd >= 0) {
    ::close(fd);
  }
  ::rmdir(root.c_str());
}

TempTree::~TempTree() {
  // Detached from the last made: a mount made later may lie on an earlier one.
  for (auto mount = m_mounts.rbegin(); mount != m_mounts.rend(); ++mount) {
    ::umount2(mount->c_str(), MNT_DETACH);
  }
  remove_tree(m_root);
}

bool TempTree::mount_tmpfs(const std::string& relative, const std::string& options) {
  const std::string point = relative.empty() ? m_root : path(relative);
  std::error_code ignored;
  std::filesystem::create_directories(point, ignored);
  if (::mount("koru-test", point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return false;
  }
  m_mounts.push_back(point);
  return true;
}

}  // namespace koru::testing
