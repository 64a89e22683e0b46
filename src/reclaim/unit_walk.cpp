#include "reclaim/unit_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/os_error.h"
#include "util/path.h"
#include "walk/reopen_directory.h"

namespace koru {
namespace {

// Block counts from statx are in units of 512 bytes whatever the file system's own block size: 8
// blocks are 4096 bytes.
constexpr std::uint64_t kBlockBytes = 512;
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_MNT_ID;
constexpr std::string_view kChanged = "changed while it was read";

// Packed with makedev so that it can be compared with the st_dev values taken when the units were
// listed.
std::uint64_t device_of(const struct statx& entry) {
  return static_cast<std::uint64_t>(makedev(entry.stx_dev_major, entry.stx_dev_minor));
}

// statx of `name` in the directory `fd`, or of `fd` itself when `name` is
// empty; never follows a link nor triggers an automount. Returns 0 or errno.
int read_entry(int fd, const char* name, struct statx& entry) {
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
  return ::statx(fd, name, flags, kStatxMask, &entry) == 0 ? 0 : errno;
}

WalkedInode inode_of(const struct statx& entry) {
  WalkedInode inode;
  inode.dev = device_of(entry);
  inode.ino = entry.stx_ino;
  inode.directory = S_ISDIR(entry.stx_mode);
  inode.nlink = entry.stx_nlink;
  inode.size.physical = saturating_mul(entry.stx_blocks, kBlockBytes);
  inode.size.logical = entry.stx_size;
  inode.change_time =
      static_cast<std::uint64_t>(entry.stx_ctime.tv_sec) * 1000000000u + entry.stx_ctime.tv_nsec;
  return inode;
}

// The directory (`dev`, `ino`) a handle must lead to. Every directory of the
// walk lies on the root's mount, as mount points are not entered: `mount`,
// unless 0, where the kernel names the handle's mount.
ExpectedDirectory expected(std::uint64_t mount, std::uint64_t dev, std::uint64_t ino) {
  return ExpectedDirectory{
      DirectoryIdentity{mount, static_cast<dev_t>(dev), static_cast<ino_t>(ino)}, true};
}

}  // namespace

// Sorted once here because is_mount_point looks paths up by binary search.
UnitWalk::UnitWalk(MountPointRule rule) : m_rule(std::move(rule)) {
  std::sort(m_rule.mount_points.begin(), m_rule.mount_points.end());
}

// Frames are left only when a walk was cut short, for instance by an exception from the callback.
// Frame 0 is passed over because its handle belongs to the caller.
UnitWalk::~UnitWalk() {
  for (std::size_t depth = 1; depth < m_frames.size(); ++depth) {
    if (m_frames[depth].fd >= 0) {
      ::close(m_frames[depth].fd);
    }
  }
}

WalkGaps UnitWalk::walk(int root_fd, const std::string& root_path, bool remember_single_links,
                        absl::FunctionRef<void(const WalkedInode&)> visit) {
  m_gaps = WalkGaps{};
  m_remember_single_links = remember_single_links;
  m_frames.clear();
  m_first_open = 1;
  m_open = 0;
  m_path = root_path;
  while (m_path.size() > 1 && m_path.back() == '/') {
    m_path.pop_back();
  }

  struct statx root;
  if (const int error = read_entry(root_fd, "", root); error != 0) {
    skip(m_path, os_error_text(error));
    return std::move(m_gaps);
  }
  m_root_dev = device_of(root);
  m_root_mount_id_known = (root.stx_mask & STATX_MNT_ID) != 0;
  m_root_mount_id = root.stx_mnt_id;
  m_checked_mount = m_root_mount_id_known && m_rule.use_mount_ids ? m_root_mount_id : 0;
  const WalkedInode root_inode = inode_of(root);
  if (!m_seen.insert({root_inode.dev, root_inode.ino}).second) {
    return std::move(m_gaps);
  }
  visit(root_inode);

  Frame& frame = m_frames.emplace_back();
  frame.fd = root_fd;
  frame.dev = root_inode.dev;
  frame.ino = root_inode.ino;
  frame.name_offset = m_path.size();
  frame.path_length = m_path.size();
  list(0, visit);
  while (!m_frames.empty()) {
    if (m_frames.back().next < m_frames.back().subdirectories.size()) {
      enter_next(visit);
    } else {
      leave();
    }
  }
  return std::move(m_gaps);
}

void UnitWalk::list(std::size_t depth, absl::FunctionRef<void(const WalkedInode&)> visit) {
  const int fd = m_frames[depth].fd;
  if (!m_reader.read(fd)) {
    // What was read before the failure is still taken in below.
    const int error = errno != 0 ? errno : EIO;
    skip(m_path.substr(0, m_frames[depth].path_length), os_error_text(error));
  }
  std::vector<Subdirectory> subdirectories;
  for (const DirectoryEntry entry : m_reader) {
    struct statx metadata;
    if (const int error = read_entry(fd, entry.name.data(), metadata); error != 0) {
      if (error != ENOENT) {  // gone since the listing: nothing left to count
        skip(child_path(depth, entry.name), os_error_text(error));
      }
      continue;
    }
    if (is_mount_point(metadata, depth, entry.name)) {
      m_gaps.mount_points.push_back(child_path(depth, entry.name));
      continue;
    }
    const WalkedInode inode = inode_of(metadata);
    // A directory has one name whatever its link count says.
    const bool single_name = inode.directory || inode.nlink <= 1;
    if (single_name ? (inode.directory || m_remember_single_links) &&
                          !m_seen.insert({inode.dev, inode.ino}).second
                    : m_seen.contains({inode.dev, inode.ino})) {
      continue;
    }
    visit(inode);
    if (inode.directory) {
      subdirectories.push_back(Subdirectory{std::string(entry.name), inode.dev, inode.ino});
    }
  }
  m_frames[depth].subdirectories = std::move(subdirectories);
  m_frames[depth].next = 0;
}

void UnitWalk::enter_next(absl::FunctionRef<void(const WalkedInode&)> visit) {
  const std::size_t parent = m_frames.size() - 1;
  const Subdirectory next = std::move(m_frames[parent].subdirectories[m_frames[parent].next++]);
  if (m_open >= kMaxOpenDirectories) {
    give_up_one_handle();
  }
  const Reopened opened =
      open_child(m_frames[parent].fd, next.name, expected(m_checked_mount, next.dev, next.ino));
  if (opened.fd < 0) {
    if (opened.error != ENOENT) {
      skip(child_path(parent, next.name),
           opened.error == 0 ? std::string(kChanged) : os_error_text(opened.error));
    }
    return;
  }
  const int fd = opened.fd;
  m_path.resize(m_frames[parent].path_length);
  m_path += '/';
  const std::size_t name_offset = m_path.size();
  m_path += next.name;

  Frame frame;
  frame.fd = fd;
  frame.dev = next.dev;
  frame.ino = next.ino;
  frame.name_offset = name_offset;
  frame.path_length = m_path.size();
  m_frames.push_back(std::move(frame));
  ++m_open;
  list(m_frames.size() - 1, visit);
}

void UnitWalk::leave() {
  Frame done = std::move(m_frames.back());
  m_frames.pop_back();
  // Wraps around once the root is popped; the empty() tests keep the value from being used.
  const std::size_t parent = m_frames.size() - 1;
  // The child's handle must stay open until here, because reopen uses it to reach the parent
  // through "..".
  if (!m_frames.empty() && m_frames[parent].fd < 0 && !reopen(parent, done.fd)) {
    // The parent moved or changed: what it still held cannot be reached safely.
    Frame& lost = m_frames[parent];
    for (; lost.next < lost.subdirectories.size(); ++lost.next) {
      skip(child_path(parent, lost.subdirectories[lost.next].name), std::string(kChanged));
    }
  }
  // With the stack empty, `done` is the root, whose handle is the caller's and is not counted in
  // m_open.
  if (done.fd >= 0 && !m_frames.empty()) {
    ::close(done.fd);
    --m_open;
  }
  // Frames 1 up to m_first_open hold no open handle. If it was 5 and the stack shrinks to 3, it
  // drops to 3, where the next frame goes.
  m_first_open = std::min(m_first_open, std::max<std::size_t>(m_frames.size(), 1));
}

bool UnitWalk::reopen(std::size_t depth, int child_fd) {
  Frame& frame = m_frames[depth];
  // The cheap way first: ".." of the child just left.
  if (child_fd >= 0) {
    frame.fd = open_ancestor(child_fd, 1, expected(m_checked_mount, frame.dev, frame.ino)).fd;
  }
  // Otherwise name by name down from the nearest ancestor still open (the
  // root at worst, whose handle is never given up), each step checked.
  if (frame.fd < 0) {
    std::size_t from = depth;
    while (m_frames[from].fd < 0) {
      --from;
    }
    frame.fd = open_by_names(m_frames[from].fd, depth - from, [&](std::size_t i) {
                 const Frame& below = m_frames[from + 1 + i];
                 return NamedStep{std::string_view(m_path).substr(
                                      below.name_offset, below.path_length - below.name_offset),
                                  true, expected(m_checked_mount, below.dev, below.ino)};
               }).fd;
  }
  if (frame.fd < 0) {
    return false;
  }
  ++m_open;
  m_first_open = depth;
  return true;
}

void UnitWalk::give_up_one_handle() {
  // The shallowest handles are the ones needed last.
  while (m_first_open < m_frames.size() && m_frames[m_first_open].fd < 0) {
    ++m_first_open;
  }
  if (m_first_open >= m_frames.size()) {
    return;
  }
  ::close(m_frames[m_first_open].fd);
  m_frames[m_first_open].fd = -1;
  --m_open;
  ++m_first_open;
}

// Uses the strongest evidence available: mount IDs, then the mount-root attribute, then device
// numbers and the listed mount points.
bool UnitWalk::is_mount_point(const struct statx& entry, std::size_t depth,
                              std::string_view name) const {
  if (m_rule.use_mount_ids) {
    // The kernel's word settles it; a btrfs subvolume has a device number of
    // its own but is no mount point.
    if (m_root_mount_id_known && (entry.stx_mask & STATX_MNT_ID) != 0) {
      return entry.stx_mnt_id != m_root_mount_id;
    }
    // The mask says whether the attribute is reported at all; without it, a clear bit would prove
    // nothing.
    if ((entry.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
      return (entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
  }
  if (device_of(entry) != m_root_dev) {
    return true;
  }
  // A mount of the same device shows only in the mount table.
  return std::binary_search(m_rule.mount_points.begin(), m_rule.mount_points.end(),
                            normalize_path(child_path(depth, name)));
}

// Every skip is counted, but only the first keeps its path and error; the count stops at its
// maximum instead of wrapping.
void UnitWalk::skip(std::string_view path, std::string error) {
  if (m_gaps.skipped == 0) {
    m_gaps.first_skipped_path = std::string(path);
    m_gaps.first_skipped_error = std::move(error);
  }
  m_gaps.skipped = saturating_add(m_gaps.skipped, 1);
}

// Cuts m_path to the frame's own length, as a deeper path may still be in it: with "/a/b" there,
// child "c" of "/a" gives "/a/c".
std::string UnitWalk::child_path(std::size_t depth, std::string_view name) const {
  std::string path = m_path.substr(0, m_frames[depth].path_length);
  if (path != "/") {
    path += '/';
  }
  path += name;
  return path;
}

}  // namespace koru
