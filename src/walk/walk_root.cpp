/*
 * Finds the directory a walk starts from and opens it for reading. Without a confining directory,
 * plain path lookups do the work; with one, the rest of the path goes to open_beneath, first for
 * the entry itself and then, if that is a link, for its target. A failure returns the result as
 * filled so far, so found and directory can be true while fd is still -1.
 */
#include "walk/walk_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "walk/beneath.h"
#include "walk/directory_handle.h"

namespace koru {

WalkRoot open_walk_root(const std::string& path, std::string_view within) {
  WalkRoot root;
  if (within.empty()) {
    if (::fstatat(AT_FDCWD, path.c_str(), &root.metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      return root;
    }
    root.found = true;
    int open_flags = kDirectoryFlags;
    if (S_ISLNK(root.metadata.st_mode)) {
      struct stat target;
      if (::stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
        return root;
      }
      root.metadata = target;
      // With O_NOFOLLOW left in, the open would fail on the link itself.
      open_flags &= ~O_NOFOLLOW;
    } else if (!S_ISDIR(root.metadata.st_mode)) {
      return root;
    }
    root.directory = true;
    root.fd = ::open(path.c_str(), open_flags);
    return root;
  }

  std::string_view relative = path;
  if (!relative.starts_with(within)) {
    return root;
  }
  relative.remove_prefix(within.size());
  // With path /srv/a/b and within /srv, /a/b becomes a/b. When only slashes are left the search
  // gives npos, which min cuts to the length.
  relative.remove_prefix(std::min(relative.find_first_not_of('/'), relative.size()));
  const int base = ::open(std::string(within).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) {
    return root;
  }
  int handle = open_beneath(base, relative, false);
  if (handle >= 0 && ::fstat(handle, &root.metadata) == 0) {
    root.found = true;
    if (S_ISLNK(root.metadata.st_mode)) {
      ::close(handle);
      handle = open_beneath(base, relative, true);
      struct stat target;
      if (handle >= 0 && ::fstat(handle, &target) == 0 && S_ISDIR(target.st_mode)) {
        root.metadata = target;
      }
    }
    root.directory = S_ISDIR(root.metadata.st_mode);
    if (root.directory) {
      // The path-only handle holds the directory found; "." opens that very
      // directory for reading, wherever it has moved since.
      root.fd = ::openat(handle, ".", kDirectoryFlags);
    }
  }
  if (handle >= 0) {
    ::close(handle);
  }
  ::close(base);
  return root;
}

}  // namespace koru
