#pragma once

#include <cstdint>
#include <string_view>

namespace koru {

// What an entry of the tree is: a directory, a regular file, or anything
// else (symbolic link, device, FIFO, socket), which the export marks
// "notreg".
enum class EntryKind : unsigned char { directory, regular, other };

// Why the walk did not look inside an entry; the export writes it as the
// member "excluded".
enum class Exclusion : unsigned char {
  none,
  other_filesystem,   // a mount point the walk does not enter ("othfs")
  pattern,            // left out by a rule of the walking tool ("pattern", or an unknown reason)
  kernel_filesystem,  // a kernel file system such as /proc ("kernfs")
  firmlink,           // a macOS firmlink ("frmlink")
};

// One entry as the walk met it, or as an export file describes it: the
// fields of the export's info object. `name` is the entry's raw bytes; for
// the top directory it is the whole path.
struct EntryInfo {
  std::string_view name;
  EntryKind kind = EntryKind::regular;
  std::uint64_t asize = 0;  // apparent size, st_size
  std::uint64_t dsize = 0;  // bytes on disk, st_blocks x 512
  std::uint64_t dev = 0;    // st_dev
  std::uint64_t ino = 0;    // st_ino
  std::uint64_t nlink = 1;  // st_nlink; a non-directory with more than one is a hard link
  std::uint64_t mtime = 0;  // st_mtime in seconds since 1970 (0: not known or before)
  bool read_error = false;  // a directory whose listing could not be read (wholly or partly)
  Exclusion excluded = Exclusion::none;

  // True for a non-directory with more than one link: its bytes count once
  // per (dev, ino), at the first name met.
  bool hard_linked() const { return kind != EntryKind::directory && nlink > 1; }
};

}  // namespace koru
