#include "cli/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "util/os_error.h"

namespace koru {
namespace {

// Closes `fd` on every path out of a scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (m_fd >= 0) {
      close(m_fd);
    }
  }

  int get() const { return m_fd; }

  // Closes now and reports the error; a failed close may be a lost write.
  Result<void> close_checked() {
    const int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0 && errno != EINTR) {
      return os_error(errno);
    }
    return {};
  }

 private:
  int m_fd;
};

bool is_directory(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

Result<std::string> read_all(int fd) {
  std::string content;
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    content.reserve(static_cast<std::size_t>(status.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return os_error(errno);
    }
    if (got == 0) {
      return content;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

Result<std::string> read_file(const std::string& path) {
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return os_error(errno);
  }
  return read_all(file.get());
}

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return os_error(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::string parent_directory(std::string_view path) {
  // Trailing slashes do not make a component of their own.
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  const std::size_t slash = path.rfind('/');
  if (path == "/" || slash == std::string_view::npos) {
    return {};
  }
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') {
    parent.remove_suffix(1);
  }
  return std::string(parent.empty() ? "/" : parent);
}

Result<void> create_directories(const std::string& path) {
  // Each prefix ending before a slash, then the whole path, shallowest first.
  for (std::size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/') {
      continue;
    }
    if (path[end - 1] == '/') {
      continue;
    }
    const std::string prefix = path.substr(0, end);
    if (mkdir(prefix.c_str(), 0777) != 0) {
      const int error = errno;
      // EEXIST is fine for a directory (or a link to one); EACCES or EROFS on
      // an existing ancestor such as "/" or "/home" must not stop the rest.
      if (!is_directory(prefix)) {
        return os_error(error);
      }
    }
  }
  return {};
}

Result<void> write_file(const std::string& path, std::string_view text) {
  FileDescriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) {
    return os_error(errno);
  }
  Result<void> written = write_all(file.get(), text);
  if (!written) {
    return written;
  }
  return file.close_checked();
}

}  // namespace koru
