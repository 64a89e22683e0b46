/*
 * Reaches a directory again from a handle already open, by "..", by one name or by a chain of
 * names. Each step opens relative to the handle before it, and the result is compared by device,
 * inode and mount before the caller gets it. Handles opened on the way are closed here, while the
 * starting handle stays open for its owner.
 */
#include "walk/reopen_directory.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "walk/directory_handle.h"

namespace koru {
namespace {

// Checks the handle just opened: kept when it is `expected`, closed otherwise.
Reopened checked(int fd, const ExpectedDirectory& expected, std::uint32_t opens) {
  if (is_expected_directory(fd, expected)) {
    return Reopened{fd, 0, opens};
  }
  ::close(fd);
  return Reopened{-1, 0, opens};
}

// A link or a file where a directory was listed has been swapped in.
int failure_of(int error) {
  return error == ELOOP || error == ENOTDIR ? 0 : error;
}

// Opens one entry's name, NUL-terminated in a buffer of its own, without the
// check, counting the open in `opens`; -1 with errno set on failure.
int open_entry(int parent_fd, std::string_view name, std::uint32_t& opens) {
  // The explicit length 2 puts the NUL into the searched set; without that check "a\0b" would open
  // "a".
  if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    errno = EINVAL;
    return -1;
  }
  // The length check above leaves room for the terminator: a name of NAME_MAX bytes puts it in the
  // last element.
  char text[NAME_MAX + 1];
  std::memcpy(text, name.data(), name.size());
  text[name.size()] = '\0';
  ++opens;
  return ::openat(parent_fd, text, kDirectoryFlags);
}

}  // namespace

bool is_expected_directory(int fd, const ExpectedDirectory& expected) {
  DirectoryIdentity identity;
  struct stat metadata;
  if (!identify_directory(fd, identity, metadata)) {
    return false;
  }
  const DirectoryIdentity& want = expected.identity;
  if (identity.dev != want.dev || identity.ino != want.ino) {
    return false;
  }
  // With mounts 7 and 0 this accepts, while the strict comparison below refuses; 7 and 8 are
  // refused either way.
  if (expected.mount_when_known && (identity.mount == 0 || want.mount == 0)) {
    return true;
  }
  return identity.mount == want.mount;
}

Reopened open_ancestor(int fd, std::uint32_t levels, const ExpectedDirectory& expected) {
  if (levels == 0) {
    return Reopened{-1, EINVAL, 0};
  }
  std::uint32_t opens = 0;
  int current = fd;
  for (std::uint32_t level = 0; level < levels; ++level) {
    const int up = ::openat(current, "..", kDirectoryFlags);
    // Saved at once, since the close below may overwrite errno.
    const int error = errno;
    ++opens;
    if (current != fd) {
      ::close(current);
    }
    if (up < 0) {
      return Reopened{-1, error, opens};
    }
    current = up;
  }
  return checked(current, expected, opens);
}

Reopened open_child(int parent_fd, std::string_view name, const ExpectedDirectory& expected) {
  std::uint32_t opens = 0;
  const int fd = open_entry(parent_fd, name, opens);
  if (fd < 0) {
    return Reopened{-1, failure_of(errno), opens};
  }
  return checked(fd, expected, opens);
}

Reopened open_by_names(int base_fd, std::size_t steps,
                       absl::FunctionRef<NamedStep(std::size_t)> step) {
  if (steps == 0) {
    return Reopened{-1, EINVAL, 0};
  }
  std::uint32_t opens = 0;
  int fd = base_fd;
  for (std::size_t i = 0; i < steps; ++i) {
    const NamedStep next = step(i);
    const bool last = i + 1 == steps;
    int opened = -1;
    int error = 0;
    // Refused without an open, but still passing through the close below, so the handle from the
    // step before does not leak.
    if (last && !next.checked) {
      error = EINVAL;
    } else {
      opened = open_entry(fd, next.name, opens);
      error = opened < 0 ? failure_of(errno) : 0;
    }
    // The old handle can go only now, as the open above was relative to it.
    if (fd != base_fd) {
      ::close(fd);
    }
    if (opened < 0) {
      return Reopened{-1, error, opens};
    }
    if (next.checked && !is_expected_directory(opened, next.expected)) {
      ::close(opened);
      return Reopened{-1, 0, opens};
    }
    fd = opened;
  }
  return Reopened{fd, 0, opens};
}

}  // namespace koru
