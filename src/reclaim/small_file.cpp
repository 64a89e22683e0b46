#include "reclaim/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "util/os_error.h"

namespace koru {

SmallFile read_small_file(int directory_fd, const char* name, std::size_t max_bytes) {
  SmallFile file;
  // Anything but a regular file is not even opened: opening a device can
  // have effects of its own. The handle is checked again once open, in case
  // the name changed in between.
  struct stat metadata;
  if (::fstatat(directory_fd, name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    file.status = error == ENOENT ? SmallFileStatus::missing : SmallFileStatus::failed;
    file.error = error;
    return file;
  }
  if (!S_ISREG(metadata.st_mode)) {
    file.status = SmallFileStatus::not_regular;
    return file;
  }
  const int fd =
      ::openat(directory_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) {
      file.status = SmallFileStatus::missing;
    } else if (error == ELOOP || error == ENXIO) {
      // ELOOP: a symbolic link; ENXIO: a FIFO without a writer or a socket.
      file.status = SmallFileStatus::not_regular;
    } else {
      file.status = SmallFileStatus::failed;
      file.error = error;
    }
    return file;
  }
  if (::fstat(fd, &metadata) != 0) {
    file.status = SmallFileStatus::failed;
    file.error = errno;
  } else if (!S_ISREG(metadata.st_mode)) {
    file.status = SmallFileStatus::not_regular;
  } else if (static_cast<std::uint64_t>(metadata.st_size) > max_bytes) {
    file.status = SmallFileStatus::too_large;
  } else {
    file.bytes.reserve(static_cast<std::size_t>(metadata.st_size));
    std::array<char, 16384> buffer;
    for (;;) {
      // Never more than one byte past the limit: a file that grows while it
      // is read is still bounded.
      const std::size_t room = max_bytes + 1 - file.bytes.size();
      const ssize_t count = ::read(fd, buffer.data(), std::min(buffer.size(), room));
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count < 0) {
        file.status = SmallFileStatus::failed;
        file.error = errno;
        break;
      }
      if (count == 0) {
        break;
      }
      file.bytes.append(buffer.data(), static_cast<std::size_t>(count));
      if (file.bytes.size() > max_bytes) {
        file.status = SmallFileStatus::too_large;
        break;
      }
    }
  }
  ::close(fd);
  if (file.status != SmallFileStatus::read) {
    file.bytes.clear();
  }
  return file;
}

std::string small_file_problem(const SmallFile& file, std::size_t max_bytes) {
  switch (file.status) {
    case SmallFileStatus::read:
      return {};
    case SmallFileStatus::missing:
      return os_error_text(ENOENT);
    case SmallFileStatus::not_regular:
      return "not a regular file";
    case SmallFileStatus::too_large:
      return "larger than " + std::to_string(max_bytes) + " bytes";
    case SmallFileStatus::failed:
      return os_error_text(file.error);
  }
  return {};
}

}  // namespace koru
