#include "scanner/mount_table.h"

namespace koru {

Result<std::vector<MountEntry>> read_mount_table(const std::string& path) {
  return make_error("open mountinfo: " + path, "not implemented yet");
}

std::string unescape_mount_field(std::string_view text) {
  return std::string(text);
}

}  // namespace koru
