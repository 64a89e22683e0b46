#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace koru {

// One accepted line of /proc/self/mountinfo. Path fields are raw bytes after
// the octal escapes are decoded; no field is guaranteed to be valid UTF-8.
struct MountEntry {
  std::string mount_point;
  std::string root;
  std::string dev_id;
  std::string fstype;
  std::string source;
  // The per-superblock options exactly as the line holds them, escapes and
  // all (empty when the line has none); read by code that needs a file
  // system's own options, such as an overlay's layer directories.
  std::string super_options{};

  bool operator==(const MountEntry&) const = default;
};

// The mount table of the running process, as the kernel gives it.
inline constexpr const char* kMountTablePath = "/proc/self/mountinfo";

// Reads a mountinfo file; malformed lines are skipped silently. Fails with
// "open mountinfo: <path>" (system error text as cause) when the file cannot
// be opened, and with the system error when a read fails.
Result<std::vector<MountEntry>> read_mount_table(const std::string& path);

// The entries of mountinfo text, one per accepted line, in line order. Lines
// end at a line feed, with one carriage return before it dropped.
std::vector<MountEntry> parse_mount_table(std::string_view content);

// The entry of one mountinfo line without its line end, or nullopt when the
// line lacks exactly one " - " separator or enough fields around it.
std::optional<MountEntry> parse_mount_line(std::string_view line);

// Decodes the four escapes "\040", "\011", "\012" and "\134", in that order.
std::string unescape_mount_field(std::string_view text);

}  // namespace koru
