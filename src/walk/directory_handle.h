#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include "walk/entered_directories.h"

namespace koru {

// How the walk opens a directory below another: for reading, never through a
// link, so a directory swapped for a link cannot lead outside the tree.
inline constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The identity of the directory open at `fd`, and its metadata, in one call:
// statx also names the mount, which tells a bind mount's view of a directory
// from the directory itself. False when the kernel cannot say.
bool identify_directory(int fd, DirectoryIdentity& identity, struct stat& metadata);

}  // namespace koru
