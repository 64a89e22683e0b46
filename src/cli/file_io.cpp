#include "cli/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reclaim/escaped_text.h"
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

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows on one lookup

// The owner of what a symbolic link leads to must own the link, unless root
// or the running user does: otherwise a user could have a file written that
// only root may write, by a link in a directory anyone may write to.
bool may_follow(uid_t link_owner, uid_t target_owner) {
  return link_owner == 0 || link_owner == geteuid() || link_owner == target_owner;
}

// A symbolic link met on the way to the file, to be checked against the
// owner of what it leads to once that is known.
struct LinkMet {
  std::string path;    // the link as the lookup named it
  std::string target;  // its content
  uid_t owner = 0;
};

// One step of the lookup: a component, or the end of a link's target.
struct Step {
  std::string component;
  std::optional<LinkMet> link_end;
};

std::string link_refusal(const LinkMet& link, uid_t target_owner) {
  return "the symbolic link " + escaped_text(link.path) + " is owned by uid " +
         std::to_string(link.owner) + ", neither root nor the owner of " +
         escaped_text(link.target) + " (uid " + std::to_string(target_owner) +
         "), so it is not followed";
}

// Pushes the components of `path` so that the first is taken first.
void push_components(std::vector<Step>& steps, std::string_view path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > at) {
      parts.emplace_back(path.substr(at, end - at));
    }
    at = end + 1;
  }
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    steps.push_back(Step{*part, std::nullopt});
  }
}

bool only_link_ends(const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    if (!step.link_end) {
      return false;
    }
  }
  return true;
}

std::string joined(const std::string& where, const std::string& component) {
  if (where.empty()) {
    return component;
  }
  return where.back() == '/' ? where + component : where + "/" + component;
}

}  // namespace

// Looks `path` up one component at a time from open directory handles, so
// that what is checked is what is written: every symbolic link on the way
// must be owned by root, by the running user, or by the owner of what it
// leads to (the file, or the directory that is to hold a new one).
Result<OutputPlace> find_output_place(const std::string& path, bool make_directories) {
  if (path.empty()) {
    return os_error(ENOENT);
  }
  OutputPlace place;
  std::vector<Step> steps;
  push_components(steps, path);
  std::string where = path.front() == '/' ? "/" : "";
  int directory = open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    return os_error(errno);
  }
  place.directory = directory;
  // A path ending in a slash names a directory, which cannot be written.
  const bool names_directory = path.back() == '/';
  int links = 0;
  auto enter = [&place](int next) {
    close(place.directory);
    place.directory = next;
  };
  while (!steps.empty()) {
    Step step = std::move(steps.back());
    steps.pop_back();
    if (step.link_end) {
      // The link led to the directory now open.
      struct stat status {};
      if (fstat(place.directory, &status) != 0) {
        return os_error(errno);
      }
      if (!may_follow(step.link_end->owner, status.st_uid)) {
        return make_error(link_refusal(*step.link_end, status.st_uid));
      }
      continue;
    }
    const bool last = only_link_ends(steps);
    if (last && (names_directory || step.component == "." || step.component == "..")) {
      return os_error(EISDIR);
    }
    if (step.component == ".") {
      continue;
    }
    if (step.component == "..") {
      const int next = openat(place.directory, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) {
        return os_error(errno);
      }
      enter(next);
      where = joined(where, "..");
      continue;
    }
    struct stat status {};
    const bool exists =
        fstatat(place.directory, step.component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    const int missing = exists ? 0 : errno;
    if (!exists && !last && missing == ENOENT && make_directories) {
      // Made here, below the directory looked up, so a link cannot take
      // the new directory elsewhere; one that appears meanwhile is fine.
      if (mkdirat(place.directory, step.component.c_str(), 0777) != 0 && errno != EEXIST) {
        return os_error(errno);
      }
    } else if (!exists && (missing != ENOENT || !last)) {
      return os_error(missing);
    }
    if (exists && S_ISLNK(status.st_mode)) {
      if (++links > kMaxLinks) {
        return os_error(ELOOP);
      }
      std::string target(PATH_MAX, '\0');
      const ssize_t length =
          readlinkat(place.directory, step.component.c_str(), target.data(), target.size());
      if (length < 0) {
        return os_error(errno);
      }
      target.resize(static_cast<std::size_t>(length));
      const std::string link_path = joined(where, step.component);
      steps.push_back(Step{{}, LinkMet{link_path, target, status.st_uid}});
      push_components(steps, target);
      if (!target.empty() && target.front() == '/') {
        const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) {
          return os_error(errno);
        }
        enter(root);
        where = "/";
      }
      continue;
    }
    if (!last) {
      const int next = openat(place.directory, step.component.c_str(),
                              O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        return os_error(errno);
      }
      enter(next);
      where = joined(where, step.component);
      continue;
    }
    place.name = step.component;
    place.shown = joined(where, step.component);
    if (exists) {
      place.existing = status;
    }
    uid_t owner = status.st_uid;
    if (!exists) {
      struct stat parent {};
      if (fstat(place.directory, &parent) != 0) {
        return os_error(errno);
      }
      owner = parent.st_uid;
    }
    for (const Step& end : steps) {
      if (!may_follow(end.link_end->owner, owner)) {
        return make_error(link_refusal(*end.link_end, owner));
      }
    }
    return place;
  }
  return os_error(EISDIR);  // only "/" or "." and the like
}

OutputPlace::OutputPlace(OutputPlace&& other) noexcept
    : directory(other.directory),
      name(std::move(other.name)),
      shown(std::move(other.shown)),
      existing(other.existing) {
  other.directory = -1;
}

OutputPlace::~OutputPlace() {
  if (directory >= 0) {
    close(directory);
  }
}

namespace {

// The name of the file for the `attempt`-th try: hidden, and telling which
// file it is for.
std::string temporary_name(std::string_view base, int attempt) {
  std::string name = ".";
  name += base;
  name += ".tmp-";
  name += std::to_string(getpid());
  name += '-';
  name += std::to_string(attempt);
  return name;
}

// Gives the anonymous file `fd` a name in the directory `directory`; the
// name is returned through `name`.
Result<void> link_anonymous(int fd, int directory, std::string_view base, std::string& name) {
  const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0;; ++attempt) {
    name = temporary_name(base, attempt);
    // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; the /proc path needs /proc.
    if (linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) == 0 ||
        linkat(AT_FDCWD, proc_path.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return {};
    }
    if (errno != EEXIST || attempt >= 100) {
      return os_error(errno);
    }
  }
}

// Creates a new named file in `directory` and returns its descriptor, or -1
// with errno set. O_EXCL with O_NOFOLLOW: a link planted at the name is
// never followed.
int create_named(int directory, std::string_view base, mode_t mode, std::string& name) {
  for (int attempt = 0;; ++attempt) {
    name = temporary_name(base, attempt);
    const int fd =
        openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST || attempt >= 100) {
      return fd;
    }
  }
}

}  // namespace

Result<void> write_file(const std::string& path, std::string_view text, bool make_directories) {
  Result<ReplacementFile> file = ReplacementFile::create(path, 0666, make_directories);
  if (!file) {
    return std::move(file).error();
  }
  Result<void> written = write_all(file->fd(), text);
  if (!written) {
    return written;
  }
  return file->commit();
}

Result<ReplacementFile> ReplacementFile::create(const std::string& path, mode_t mode,
                                                bool make_directories) {
  Result<OutputPlace> place = find_output_place(path, make_directories);
  if (!place) {
    return std::move(place).error();
  }
  ReplacementFile file;
  file.m_place.emplace(std::move(*place));
  const OutputPlace& where = *file.m_place;
  const bool replace = !where.existing || S_ISREG(where.existing->st_mode);
  if (replace) {
    // As in write_file: an anonymous file cannot outlive a crash.
    file.m_fd = openat(where.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (file.m_fd >= 0) {
      file.m_anonymous = true;
      return file;
    }
    // Older kernels and some file systems have no anonymous files.
    file.m_fd = create_named(where.directory, where.name, mode, file.m_name);
    if (file.m_fd >= 0) {
      return file;
    }
    const int error = errno;
    file.m_name.clear();
    // A file that may be written in a directory that may not: write it in
    // place as a plain open would, rather than refuse.
    if (!((error == EACCES || error == EPERM) && where.existing)) {
      return os_error(error);
    }
  }
  // Devices, FIFOs and sockets are written in place; the name was looked at
  // above, so a link put there since is not followed.
  file.m_in_place = true;
  file.m_fd = openat(where.directory, where.name.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (file.m_fd < 0) {
    return os_error(errno);
  }
  return file;
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : m_fd(other.m_fd),
      m_place(std::move(other.m_place)),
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
    unlinkat(m_place->directory, m_name.c_str(), 0);
  }
}

Result<void> ReplacementFile::commit() {
  FileDescriptor file(m_fd);
  m_fd = -1;
  if (m_in_place) {
    return file.close_checked();
  }
  const OutputPlace& where = *m_place;
  if (where.existing) {
    // The file put in place keeps the old one's owner and permissions: who
    // could read the old file can read the new one, and nobody else. The
    // owner first, as changing it clears the set-user-ID bits.
    const struct stat& old = *where.existing;
    if (old.st_uid != geteuid() || old.st_gid != getegid()) {
      (void)fchown(file.get(), old.st_uid, old.st_gid);
    }
    if (fchmod(file.get(), old.st_mode & 0777) != 0) {
      return os_error(errno);
    }
  }
  if (fsync(file.get()) != 0) {
    return os_error(errno);
  }
  if (m_anonymous) {
    Result<void> linked = link_anonymous(file.get(), where.directory, where.name, m_name);
    if (!linked) {
      return linked;
    }
  }
  // The name goes over the old file at once: a run killed between the two
  // leaves the temporary name behind, so nothing else stands between them.
  // The data is synced already; the close only hands the descriptor back.
  if (renameat(where.directory, m_name.c_str(), where.directory, where.name.c_str()) != 0) {
    return os_error(errno);
  }
  m_name.clear();
  Result<void> closed = file.close_checked();
  if (!closed) {
    return closed;
  }
  // Makes the rename itself durable; the new file is already in place, so
  // a directory that cannot be synced is not worth failing for.
  FileDescriptor parent(openat(where.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

Result<int> open_scratch_file_in(const std::string& path) {
  std::string directory = parent_directory(path);
  if (directory.empty()) {
    directory = ".";
  }
  const int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    return os_error(errno);
  }
  return fd;
}

Result<int> open_memory_scratch_file() {
  const int fd = memfd_create("koru-scanner-scratch", MFD_CLOEXEC);
  if (fd < 0) {
    return os_error(errno);
  }
  return fd;
}

}  // namespace koru
