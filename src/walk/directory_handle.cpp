/*
 * Fills identity and metadata from one statx call on the open descriptor, or from fstat, with
 * mount 0, when statx fails.
 */
#include "walk/directory_handle.h"

#include <sys/sysmacros.h>

#include <cstdint>

namespace koru {

bool identify_directory(int fd, DirectoryIdentity& identity, struct stat& metadata) {
  struct statx extended;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &extended) != 0) {
    if (::fstat(fd, &metadata) != 0) {
      return false;
    }
    // With mount 0, two bind mounts' views of one directory get equal identities.
    identity = DirectoryIdentity{0, metadata.st_dev, metadata.st_ino};
    return true;
  }
  metadata = {};
  // statx splits device numbers; makedev joins them into the dev_t form that fstat gives.
  metadata.st_dev = makedev(extended.stx_dev_major, extended.stx_dev_minor);
  metadata.st_ino = extended.stx_ino;
  metadata.st_mode = extended.stx_mode;
  metadata.st_nlink = extended.stx_nlink;
  metadata.st_uid = extended.stx_uid;
  metadata.st_gid = extended.stx_gid;
  metadata.st_rdev = makedev(extended.stx_rdev_major, extended.stx_rdev_minor);
  metadata.st_size = static_cast<off_t>(extended.stx_size);
  metadata.st_blksize = static_cast<blksize_t>(extended.stx_blksize);
  metadata.st_blocks = static_cast<blkcnt_t>(extended.stx_blocks);
  metadata.st_atim = {extended.stx_atime.tv_sec, extended.stx_atime.tv_nsec};
  metadata.st_mtim = {extended.stx_mtime.tv_sec, extended.stx_mtime.tv_nsec};
  metadata.st_ctim = {extended.stx_ctime.tv_sec, extended.stx_ctime.tv_nsec};
  // statx can succeed without supplying the mount id, so the field counts only when its bit is set
  // in stx_mask.
  const std::uint64_t mount = (extended.stx_mask & STATX_MNT_ID) != 0 ? extended.stx_mnt_id : 0;
  identity = DirectoryIdentity{mount, metadata.st_dev, metadata.st_ino};
  return true;
}

}  // namespace koru
