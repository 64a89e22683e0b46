/*
 * Tests a path for being a directory with one stat call, whose mode is read only on success.
 */
#include "util/file_status.h"

#include <sys/stat.h>

namespace koru {

bool is_directory(const std::string& path) {
  struct stat metadata;
  return ::stat(path.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode);
}

}  // namespace koru
