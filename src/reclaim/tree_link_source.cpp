/*
 * Reports the files, directories and links of each unit, in unit order, and then those of the
 * repository, to one callback. All walks share m_walk, which remembers the directories it has seen
 * across calls, so a directory reached twice is reported once. For the same reason for_each_link
 * is meant to run once per object: a second run would find the roots already seen and walk
 * nothing. The results and gaps are filled in along the way and are read afterwards.
 */
#include "reclaim/tree_link_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/os_error.h"

namespace koru {
namespace {

FoundLink link_of(const WalkedInode& inode, std::uint32_t unit) {
  FoundLink link;
  link.unit = unit;
  link.dev = inode.dev;
  link.ino = inode.ino;
  // A directory's link count can include "." and the ".." of its subdirectories, though it has one
  // name; taken as it is, it would look like links lying elsewhere.
  link.nlink = inode.directory ? 1 : inode.nlink;
  link.size = inode.size;
  link.directory = inode.directory;
  link.change_time = inode.change_time;
  return link;
}

// The regular file at `path`, not following a link, as a link of `unit`.
bool companion_link(const std::string& path, std::uint32_t unit, FoundLink& link) {
  struct stat metadata;
  // A missing or unreadable companion is passed over without being recorded as a gap.
  if (::lstat(path.c_str(), &metadata) != 0 || !S_ISREG(metadata.st_mode)) {
    return false;
  }
  link.unit = unit;
  link.dev = static_cast<std::uint64_t>(metadata.st_dev);
  link.ino = static_cast<std::uint64_t>(metadata.st_ino);
  link.nlink = static_cast<std::uint64_t>(metadata.st_nlink);
  // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
  // bytes.
  link.size.physical = saturating_mul(static_cast<std::uint64_t>(metadata.st_blocks), 512);
  link.size.logical = static_cast<std::uint64_t>(metadata.st_size);
  link.directory = false;
  // Nanoseconds, computed as in the walk, so that times from both sources can be compared.
  link.change_time = static_cast<std::uint64_t>(metadata.st_ctim.tv_sec) * 1000000000u +
                     static_cast<std::uint64_t>(metadata.st_ctim.tv_nsec);
  return true;
}

}  // namespace

TreeLinkSource::TreeLinkSource(std::vector<UnitTarget> units, std::string repository,
                               MountPointRule rule)
    : m_units(std::move(units)), m_repository(std::move(repository)), m_walk(std::move(rule)) {}

void TreeLinkSource::for_each_link(absl::FunctionRef<void(const FoundLink&)> take) {
  // Sized before the loop, so a unit that is passed over still has its result at its own index.
  m_results.assign(m_units.size(), UnitWalkResult{});
  for (std::size_t index = 0; index < m_units.size(); ++index) {
    const UnitTarget& unit = m_units[index];
    UnitWalkResult& result = m_results[index];
    const auto unit_index = static_cast<std::uint32_t>(index);
    // O_NOFOLLOW: a unit swapped for a link since the listing is not followed.
    const int fd = ::open(unit.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      // With O_DIRECTORY and O_NOFOLLOW, a link or a plain file at the path ends in one of these
      // two errors.
      if (error == ELOOP || error == ENOTDIR) {
        result.outcome = UnitOutcome::changed;
      } else if (error == ENOENT) {
        result.outcome = UnitOutcome::vanished;
      } else {
        // The outcome stays `walked`: the unit is still there but could not be opened, which
        // counts as one skipped entry.
        result.gaps.skipped = 1;
        result.gaps.first_skipped_path = unit.path;
        result.gaps.first_skipped_error = os_error_text(error);
      }
      continue;
    }
    struct stat opened;
    // The identity is checked on the open handle, not the path, so the directory compared is the
    // one walked.
    if (::fstat(fd, &opened) != 0 || static_cast<std::uint64_t>(opened.st_dev) != unit.dev ||
        static_cast<std::uint64_t>(opened.st_ino) != unit.ino) {
      ::close(fd);
      result.outcome = UnitOutcome::changed;
      continue;
    }
    result.gaps = m_walk.walk(fd, unit.path, true,
                              [&](const WalkedInode& inode) { take(link_of(inode, unit_index)); });
    ::close(fd);
    for (const std::string& companion : unit.companions) {
      FoundLink link;
      if (companion_link(companion, unit_index, link)) {
        take(link);
      }
    }
  }
  m_repository_gaps = WalkGaps{};
  if (m_repository.empty()) {
    return;
  }
  // Without O_NOFOLLOW, unlike the units: the repository path may itself be a link.
  const int fd = ::open(m_repository.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    m_repository_gaps.skipped = 1;
    m_repository_gaps.first_skipped_path = m_repository;
    m_repository_gaps.first_skipped_error = os_error_text(error);
    return;
  }
  // Single-link files of the repository count for nothing, so are not remembered.
  m_repository_gaps = m_walk.walk(fd, m_repository, false, [&](const WalkedInode& inode) {
    take(link_of(inode, kRepositoryUnit));
  });
  ::close(fd);
}

}  // namespace koru
