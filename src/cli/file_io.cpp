#include "cli/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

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

namespace {

// Where the text for `path` goes: replaced as a whole, or written in place.
struct WriteTarget {
  bool replace = false;
  std::string path;  // the file to replace: `path` itself or what its link names
};

// Regular files (also behind a symbolic link) and paths that do not exist yet
// are replaced as a whole; devices, FIFOs, directories, dangling links and
// paths whose status cannot be read are opened as given, as a plain open
// would, so their behaviour and error messages stay those of the open.
WriteTarget choose_target(const std::string& path) {
  if (path.empty() || path.back() == '/') {
    return WriteTarget{false, path};
  }
  struct stat own {};
  if (lstat(path.c_str(), &own) != 0) {
    return WriteTarget{errno == ENOENT, path};
  }
  if (S_ISREG(own.st_mode)) {
    return WriteTarget{true, path};
  }
  struct stat followed {};
  if (S_ISLNK(own.st_mode) && stat(path.c_str(), &followed) == 0 && S_ISREG(followed.st_mode)) {
    // Replacing the link itself would turn it into a plain file; replace the
    // file it leads to instead, in that file's directory.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved != nullptr) {
      std::string target(resolved);
      free(resolved);
      return WriteTarget{true, std::move(target)};
    }
  }
  return WriteTarget{false, path};
}

Result<void> write_in_place(const std::string& path, std::string_view text) {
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

Result<void> write_and_sync(int fd, std::string_view text) {
  Result<void> written = write_all(fd, text);
  if (!written) {
    return written;
  }
  // Without this the rename may reach the disk before the data, and a crash
  // would leave an empty report where the old one was.
  if (fsync(fd) != 0) {
    return os_error(errno);
  }
  return {};
}

// The name of the file for the `attempt`-th try in the directory `directory`:
// hidden, and telling which report it is for.
std::string temporary_name(const std::string& directory, std::string_view base, int attempt) {
  std::string name = directory;
  name += "/.";
  name += base;
  name += ".tmp-";
  name += std::to_string(getpid());
  name += '-';
  name += std::to_string(attempt);
  return name;
}

// Gives the anonymous file `fd` a name in `directory`; the name is returned
// through `name`.
Result<void> link_anonymous(int fd, const std::string& directory, std::string_view base,
                            std::string& name) {
  const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0;; ++attempt) {
    name = temporary_name(directory, base, attempt);
    // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; the /proc path needs /proc.
    if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
        linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return {};
    }
    if (errno != EEXIST || attempt >= 100) {
      return os_error(errno);
    }
  }
}

// Creates a new named file in `directory` for the text and returns its
// descriptor, or -1 with errno set.
int create_named(const std::string& directory, std::string_view base, std::string& name) {
  for (int attempt = 0;; ++attempt) {
    name = temporary_name(directory, base, attempt);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST || attempt >= 100) {
      return fd;
    }
  }
}

// Writes `text` to a new file in the directory of `path` and renames it over
// `path`, so readers see the old file or the whole new one, never a part.
// When no file can be made in that directory but `path` exists, `in_place`
// is set and nothing is written.
Result<void> replace_file(const std::string& path, std::string_view text, bool& in_place) {
  std::string directory = parent_directory(path);
  if (directory.empty()) {
    directory = ".";
  }
  std::string_view base(path);
  while (base.size() > 1 && base.back() == '/') {
    base.remove_suffix(1);
  }
  base = base.substr(base.rfind('/') == std::string_view::npos ? 0 : base.rfind('/') + 1);

  std::string name;
  // An anonymous file vanishes by itself if the process dies before the
  // rename, so a signal cannot leave a stray file behind.
  FileDescriptor file(open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (file.get() >= 0) {
    Result<void> written = write_and_sync(file.get(), text);
    if (!written) {
      return written;
    }
    Result<void> linked = link_anonymous(file.get(), directory, base, name);
    if (!linked) {
      return linked;
    }
  } else {
    // Older kernels and some file systems have no anonymous files.
    FileDescriptor named(create_named(directory, base, name));
    if (named.get() < 0) {
      const int error = errno;
      // A file that may be written in a directory that may not: write it in
      // place as a plain open would, rather than refuse.
      if ((error == EACCES || error == EPERM) && access(path.c_str(), F_OK) == 0) {
        in_place = true;
        return {};
      }
      return os_error(error);
    }
    Result<void> written = write_and_sync(named.get(), text);
    if (written) {
      written = named.close_checked();
    }
    if (!written) {
      unlink(name.c_str());
      return written;
    }
  }
  if (rename(name.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(name.c_str());
    return os_error(error);
  }
  // Makes the rename itself durable; the new report is already in place, so
  // a directory that cannot be synced is not worth failing for.
  FileDescriptor parent(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() >= 0) {
    (void)fsync(parent.get());
  }
  return {};
}

}  // namespace

Result<void> write_file(const std::string& path, std::string_view text) {
  const WriteTarget target = choose_target(path);
  if (!target.replace) {
    return write_in_place(target.path, text);
  }
  bool in_place = false;
  Result<void> replaced = replace_file(target.path, text, in_place);
  if (in_place) {
    return write_in_place(target.path, text);
  }
  return replaced;
}

namespace {

std::string base_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

Result<ReplacementFile> ReplacementFile::create(const std::string& path) {
  const WriteTarget target = choose_target(path);
  ReplacementFile file;
  file.m_path = target.path;
  if (target.replace) {
    file.m_directory = parent_directory(target.path);
    if (file.m_directory.empty()) {
      file.m_directory = ".";
    }
    file.m_base = base_name(target.path);
    // As in write_file: an anonymous file cannot outlive a crash.
    file.m_fd = open(file.m_directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (file.m_fd >= 0) {
      file.m_anonymous = true;
      return file;
    }
    file.m_fd = create_named(file.m_directory, file.m_base, file.m_name);
    if (file.m_fd >= 0) {
      return file;
    }
    const int error = errno;
    if (!((error == EACCES || error == EPERM) && access(path.c_str(), F_OK) == 0)) {
      return os_error(error);
    }
    file.m_name.clear();
  }
  file.m_in_place = true;
  file.m_fd = open(file.m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file.m_fd < 0) {
    return os_error(errno);
  }
  return file;
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : m_fd(other.m_fd),
      m_path(std::move(other.m_path)),
      m_directory(std::move(other.m_directory)),
      m_base(std::move(other.m_base)),
      m_name(std::move(other.m_name)),
      m_anonymous(other.m_anonymous),
      m_in_place(other.m_in_place) {
  other.m_fd = -1;
  other.m_name.clear();
}

ReplacementFile::~ReplacementFile() {
  if (m_fd >= 0) {
    close(m_fd);
  }
  if (!m_name.empty()) {
    unlink(m_name.c_str());
  }
}

Result<void> ReplacementFile::commit() {
  FileDescriptor file(m_fd);
  m_fd = -1;
  if (m_in_place) {
    return file.close_checked();
  }
  if (fsync(file.get()) != 0) {
    return os_error(errno);
  }
  if (m_anonymous) {
    Result<void> linked = link_anonymous(file.get(), m_directory, m_base, m_name);
    if (!linked) {
      return linked;
    }
  }
  Result<void> closed = file.close_checked();
  if (!closed) {
    return closed;
  }
  if (rename(m_name.c_str(), m_path.c_str()) != 0) {
    return os_error(errno);
  }
  m_name.clear();
  FileDescriptor parent(open(m_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() >= 0) {
    (void)fsync(parent.get());
  }
  return {};
}

Result<int> open_scratch_file_beside(const std::string& path) {
  std::string directory = parent_directory(path);
  if (directory.empty()) {
    directory = ".";
  }
  for (const std::string& place : {directory, std::string("/tmp")}) {
    const int fd = open(place.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      return fd;
    }
  }
  std::FILE* file = std::tmpfile();
  if (file == nullptr) {
    return os_error(errno);
  }
  const int fd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
  const int error = errno;
  std::fclose(file);
  if (fd < 0) {
    return os_error(error);
  }
  return fd;
}

}  // namespace koru
