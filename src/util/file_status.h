#pragma once

#include <string>

namespace koru {

// True when `path` leads to a directory, through symbolic links (stat, not
// lstat: a link to a directory counts); false when it cannot be reached.
bool is_directory(const std::string& path);

}  // namespace koru
