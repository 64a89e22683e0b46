#pragma once

#include <string>

#include "util/unique_fd.h"

namespace koru {

// How a lookup from a directory is kept to it.
enum class Containment {
  // As openat2's RESOLVE_IN_ROOT: the directory is the root; ".." never
  // climbs above it and absolute paths and link targets start at it.
  in_root,
  // As RESOLVE_BENEATH: a lookup that would leave the directory, by "..",
  // an absolute path or an absolute link target, fails with EXDEV.
  beneath,
};

// Resolves `path` from the directory open at `base_fd` one component at a
// time in user space, to what openat2 gives with `containment` where the
// kernel has no openat2: every component but the last must be a directory,
// links among them always followed; a last component is followed when
// `follow_last` is set or a slash follows it (then it must be a directory);
// at most 40 links are followed. On success `out` holds a path-only handle
// and 0 is returned, else an errno value; EAGAIN when ".." led somewhere
// other than the directory the walk came through (a rename raced with it).
int resolve_contained(int base_fd, const std::string& path, Containment containment,
                      bool follow_last, UniqueFd& out);

}  // namespace koru
