#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace koru {

// One ostree entry of the boot loader (a boot loader entry file
// "ostree-*.conf"): its sort version and the "ostree=" kernel argument that
// names its deployment through the sysroot's /ostree/boot.N links.
struct BootEntry {
  std::string file_name;
  std::string version;
  std::string ostree_argument;  // "/ostree/boot.1/<os>/<boot checksum>/<serial>"

  bool operator==(const BootEntry&) const = default;
};

// The entry in the text of one entry file, or nullopt when it has no
// "ostree=" argument on its "options" line.
std::optional<BootEntry> parse_boot_entry(std::string_view file_name, std::string_view text);

// Sorts entries into boot menu order: highest version first (compared as
// numbers when both are digits only, as ostree writes them), then by file name.
void sort_boot_entries(std::vector<BootEntry>& entries);

// An entry file "ostree-*.conf" that was not taken into the menu.
struct IgnoredBootEntry {
  std::string path;
  // Why: the file could not be read (a FIFO, a link, too large, an error),
  // so where it stands in the menu is unknown; or it was read and has no
  // "ostree=" argument.
  bool unreadable = false;
  std::string reason;

  bool operator==(const IgnoredBootEntry&) const = default;
};

// The ostree entries of one boot loader entries directory.
struct BootMenu {
  std::vector<BootEntry> entries;  // in boot menu order
  std::vector<IgnoredBootEntry> ignored;
  std::string directory;  // the directory read, or empty when none holds an entry file
};

// Entry files larger than this are not read.
inline constexpr std::size_t kMaxBootEntryBytes = 64 * 1024;

// The ostree entries of the first directory in `directories` that holds an
// entry file "ostree-*.conf", in boot menu order, and the entry files of that
// directory that were not taken in; an empty menu when no directory holds one.
// Each file is read only when it is a regular file (not through a link, never
// waiting on a FIFO) of at most kMaxBootEntryBytes.
BootMenu read_boot_entries(const std::vector<std::string>& directories);

// The roles of the boot menu's deployments, as indexes into the menu.
struct BootRoles {
  std::optional<std::size_t> next_boot;  // the default entry
  std::optional<std::size_t> rollback;   // the entry after the booted one (or the default)
};

// The next boot and rollback entries of a menu of `entry_count` entries whose
// booted entry, if any, is `booted`. As ostree defines it, the rollback is
// the entry after the booted deployment's; with none booted, the one after
// the default.
BootRoles boot_roles(std::size_t entry_count, std::optional<std::size_t> booted);

}  // namespace koru
