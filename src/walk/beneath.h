#pragma once

#include <string_view>

namespace koru {

// Opens `relative` below the directory open at `base_fd` as a path-only
// handle (O_PATH), so that no symbolic link on the way, nor "..", nor an
// absolute path leads out of that directory: openat2 with RESOLVE_BENEATH
// and RESOLVE_NO_MAGICLINKS. Links that stay below the base are followed,
// the last one only with `follow_last`. Where the kernel refuses openat2
// (ENOSYS before Linux 5.6, EPERM from container sandboxes), or without
// `use_openat2`, the same lookup is done in user space (resolve_contained).
// Returns the handle, or -1 with errno set; EXDEV means the path would have
// left the base.
int open_beneath(int base_fd, std::string_view relative, bool follow_last, bool use_openat2 = true);

}  // namespace koru
