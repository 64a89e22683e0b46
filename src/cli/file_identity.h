#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace koru {

// A file as the kernel knows it: two names with the same identity are one
// file, whether through a symbolic link, a hard link or the same path.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path`, symbolic links followed; empty
// when there is no such file or it is not a regular file.
std::optional<FileIdentity> regular_file_identity(const std::string& path);

// The identity of the regular file open as `fd` (a standard stream
// redirected from or to a file); empty when `fd` is not a regular file.
std::optional<FileIdentity> regular_file_identity(int fd);

// The identity of whatever `path` names, symbolic links followed (a pipe or
// a terminal too, as /dev/stdout names them); empty when nothing is there.
std::optional<FileIdentity> any_file_identity(const std::string& path);

// The identity of whatever is open as `fd`; empty when `fd` is not open.
std::optional<FileIdentity> any_file_identity(int fd);

}  // namespace koru
