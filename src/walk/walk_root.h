#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace koru {

// A walk's root as found: its metadata, which is that of the root's own link
// when the link leads to no directory, and for a directory a handle to read
// it (-1 when it cannot be opened).
struct WalkRoot {
  bool found = false;
  bool directory = false;
  struct stat metadata = {};
  int fd = -1;
};

// Finds `path`, following it when it is itself a link. With `within` (a
// directory that `path` lies below) every lookup goes through open_beneath
// from that directory, so no link on the way leads out of it.
WalkRoot open_walk_root(const std::string& path, std::string_view within);

}  // namespace koru
