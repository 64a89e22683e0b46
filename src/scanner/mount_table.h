#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace koru {

// One accepted line of /proc/self/mountinfo. Path fields are raw bytes after
// the octal escapes are decoded; they may not be valid UTF-8.
struct MountEntry {
  std::string mount_point;
  std::string root;
  std::string dev_id;
  std::string fstype;
  std::string source;

  bool operator==(const MountEntry&) const = default;
};

// Reads a mountinfo file; malformed lines are skipped silently.
Result<std::vector<MountEntry>> read_mount_table(const std::string& path);

// Decodes the four escapes "\040", "\011", "\012" and "\134", in that order.
std::string unescape_mount_field(std::string_view text);

}  // namespace koru
