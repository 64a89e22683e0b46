/*
 * Turns a path or an open descriptor into the device and inode pair that tells whether two names
 * are one file. Failed lookups come back empty, and two empty results compare equal, so check for
 * a value before comparing.
 */
#include "cli/file_identity.h"

#include <sys/stat.h>

namespace koru {
namespace {

// An inode number is unique only within its device, so both are kept.
std::optional<FileIdentity> identity_of(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return FileIdentity{status.st_dev, status.st_ino};
}

}  // namespace

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
  struct stat status {};
  // A name that cannot be looked at is left to the open that follows, whose
  // error says why.
  if (stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return identity_of(status);
}

std::optional<FileIdentity> regular_file_identity(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    return std::nullopt;
  }
  return identity_of(status);
}

std::optional<FileIdentity> any_file_identity(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  // No S_ISREG test here, so directories, pipes and terminals get an identity too.
  return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<FileIdentity> any_file_identity(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    return std::nullopt;
  }
  return FileIdentity{status.st_dev, status.st_ino};
}

}  // namespace koru
