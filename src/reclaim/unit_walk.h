#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <absl/container/flat_hash_set.h>
#include <absl/functional/function_ref.h>

#include "domain/byte_counts.h"
#include "reclaim/walk_gaps.h"
#include "walk/directory_reader.h"

namespace koru {

// One inode met by a walk, as read without following links.
struct WalkedInode {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t nlink = 1;  // st_nlink; a directory's own count says nothing about names
  bool directory = false;
  ByteCounts size;                // allocated (st_blocks * 512) and apparent (st_size) bytes
  std::uint64_t change_time = 0;  // st_ctime in nanoseconds since the epoch, wrapping
};

// How a walk tells that an entry is a mount point.
struct MountPointRule {
  // Compare the mount ID that statx reports with the tree's own: this is what
  // catches a bind mount of the tree's own file system, which has the same
  // device number. Tests turn it off to exercise the fallback.
  bool use_mount_ids = true;
  // The mount points of the mount table (normalized paths), for entries
  // whose mount ID the kernel does not report.
  std::vector<std::string> mount_points;
};

// Walks one directory tree (a unit or the repository) and reports every
// inode in it once.
//
// Subdirectories are opened relative to their parent with O_NOFOLLOW and
// checked against the device and inode read from the listing, so a directory
// swapped for a link or another directory mid-walk is not entered. Mount
// points (another file system, or another mount of the same one) are neither
// entered nor reported. Nothing recurses on the C++ stack, and at most
// kMaxOpenDirectories handles are open besides the caller's, whatever the
// depth: a parent whose handle was given up is reopened through ".." of its
// child, or else name by name from the root, each step checked against the
// identity read when it was first opened.
//
// One object keeps, across all its walks, the identities of the directories
// and of the single-link inodes it has reported, and reports none of them
// twice: a name met twice (a directory moved under the walk) is counted once,
// and so is a file met with one link and then again with more (linked and
// moved under the walk).
class UnitWalk {
 public:
  static constexpr std::size_t kMaxOpenDirectories = 16;

  explicit UnitWalk(MountPointRule rule = {});
  ~UnitWalk();
  UnitWalk(const UnitWalk&) = delete;
  UnitWalk& operator=(const UnitWalk&) = delete;

  // Walks the directory open at `root_fd` (the caller keeps and closes it),
  // whose path is `root_path`: calls `visit` for the root and then for every
  // inode below it. With `remember_single_links` false, single-link files
  // are reported without being remembered (for trees whose single-link files
  // count for nothing). Returns what the walk left out.
  WalkGaps walk(int root_fd, const std::string& root_path, bool remember_single_links,
                absl::FunctionRef<void(const WalkedInode&)> visit);

 private:
  struct Subdirectory {
    std::string name;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
  };
  struct Frame {
    int fd = -1;  // -1 while its handle is given up
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::size_t name_offset = 0;  // where the directory's own name starts in m_path
    std::size_t path_length = 0;  // length of its path in m_path
    std::vector<Subdirectory> subdirectories;
    std::size_t next = 0;  // next subdirectory to enter
  };

  void list(std::size_t depth, absl::FunctionRef<void(const WalkedInode&)> visit);
  void enter_next(absl::FunctionRef<void(const WalkedInode&)> visit);
  void leave();
  bool reopen(std::size_t depth, int child_fd);
  void give_up_one_handle();
  bool is_mount_point(const struct statx& entry, std::size_t depth, std::string_view name) const;
  void skip(std::string_view path, std::string error);
  std::string child_path(std::size_t depth, std::string_view name) const;

  MountPointRule m_rule;
  DirectoryReader m_reader;
  absl::flat_hash_set<std::pair<std::uint64_t, std::uint64_t>> m_seen;
  std::vector<Frame> m_frames;
  std::size_t m_first_open = 1;  // frames [1, m_first_open) hold no handle
  std::size_t m_open = 0;        // handles held, the root's not counted
  std::string m_path;
  std::uint64_t m_root_dev = 0;
  std::uint64_t m_root_mount_id = 0;
  bool m_root_mount_id_known = false;
  std::uint64_t m_checked_mount = 0;  // the mount a reopened directory must be on; 0: any
  bool m_remember_single_links = true;
  WalkGaps m_gaps;
};

}  // namespace koru
