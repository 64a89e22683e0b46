#include "report/checkout_root.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <vector>

namespace koru {
namespace {

// The kernel's own limit on symbolic links followed in one resolution.
constexpr int kMaxSymlinks = 40;
// openat2 asks for a retry when a rename raced with an in-root lookup; the
// user-space walk does the same when ".." leads somewhere unexpected.
constexpr int kMaxRaceRetries = 8;

struct DirectoryIdentity {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirectoryIdentity&) const = default;
};

DirectoryIdentity identity_of(const struct stat& status) {
  return DirectoryIdentity{status.st_dev, status.st_ino};
}

// Puts the components of `path` in front of `pending`, in order, "." and
// ".." included; the empty ones between repeated, leading or trailing
// slashes are left out, as the kernel skips them.
void prepend_components(std::string_view path, std::deque<std::string>& pending) {
  std::vector<std::string_view> components;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) {
      slash = path.size();
    }
    if (slash > pos) {
      components.push_back(path.substr(pos, slash - pos));
    }
    pos = slash + 1;
  }
  pending.insert(pending.begin(), components.begin(), components.end());
}

}  // namespace

CheckoutRoot CheckoutRoot::open(const std::string& path, bool use_openat2) {
  // A path-only handle needs no read permission: only lookups start from it.
  UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  bool openat2_missing = !use_openat2;
  if (fd.valid() && use_openat2) {
    // Old kernels answer ENOSYS; some container sandboxes refuse unknown
    // calls with EPERM, which a path-only open never gives otherwise.
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_IN_ROOT;
    const long probe = ::syscall(SYS_openat2, fd.get(), ".", &how, sizeof how);
    if (probe >= 0) {
      ::close(static_cast<int>(probe));
    } else {
      openat2_missing = errno == ENOSYS || errno == EPERM;
    }
  }
  return CheckoutRoot(std::move(fd), openat2_missing);
}

int CheckoutRoot::lstat_within(std::string_view path, struct stat& status) {
  if (path.find('\0') != std::string_view::npos) {
    return EINVAL;
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? "" : path.substr(0, slash);
  const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") {
    // No plain last component to look up without following: resolve it whole.
    UniqueFd fd;
    if (const int error = resolve(path, false, fd); error != 0) {
      return error;
    }
    // An O_PATH|O_NOFOLLOW handle of a symbolic link stats the link itself.
    return ::fstat(fd.get(), &status) == 0 ? 0 : errno;
  }
  if (m_parent_error < 0 || parent != m_parent_path) {
    m_parent_fd = UniqueFd();
    m_parent_path = parent;
    m_parent_error = resolve(parent, true, m_parent_fd);
  }
  if (m_parent_error != 0) {
    return m_parent_error;
  }
  // The parent is already resolved inside the checkout and the last component
  // is not followed, so a plain lookup relative to it cannot leave.
  return ::fstatat(m_parent_fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

UniqueFd CheckoutRoot::resolve_following(std::string_view path) {
  UniqueFd fd;
  if (const int error = resolve(path, true, fd); error != 0) {
    errno = error;
  }
  return fd;
}

int CheckoutRoot::resolve(std::string_view path, bool follow_last, UniqueFd& out) {
  if (path.find('\0') != std::string_view::npos) {
    return EINVAL;
  }
  if (path.empty()) {
    path = ".";
  }
  const std::string text(path);
  for (int attempt = 0;; ++attempt) {
    int error = 0;
    if (m_openat2_missing) {
      error = resolve_in_user_space(text, follow_last, out);
    } else {
      open_how how{};
      how.flags = O_PATH | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW);
      how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
      const long fd = ::syscall(SYS_openat2, m_fd.get(), text.c_str(), &how, sizeof how);
      if (fd >= 0) {
        out = UniqueFd(static_cast<int>(fd));
        return 0;
      }
      error = errno;
      if (error == ENOSYS) {
        m_openat2_missing = true;
        continue;
      }
    }
    if (error != EAGAIN || attempt >= kMaxRaceRetries) {
      return error;
    }
  }
}

// Without openat2, the walk the kernel does for RESOLVE_IN_ROOT is done here
// one component at a time, to the same results: ".." never climbs above the
// checkout and absolute link targets restart at it; every component but the
// last must be a directory, links among them always followed; a last
// component followed by a slash is followed and must be a directory; at most
// 40 links are followed. Only the directory reached so far is held open, so
// depth costs no handles; ".." opens the real parent, which must be the
// directory the walk came through, else the walk is retried like openat2's
// EAGAIN.
int CheckoutRoot::resolve_in_user_space(const std::string& path, bool follow_last, UniqueFd& out) {
  // The kernel copies at most PATH_MAX bytes of a path, its NUL included.
  if (path.size() >= PATH_MAX) {
    return ENAMETOOLONG;
  }
  struct stat status;
  if (::fstat(m_fd.get(), &status) != 0) {
    return errno;
  }
  const DirectoryIdentity root = identity_of(status);
  std::deque<std::string> pending;
  prepend_components(path, pending);
  bool directory_required = path.back() == '/';
  // The directories between the checkout and the current one, for "..".
  std::vector<DirectoryIdentity> descent;
  UniqueFd current;  // invalid while at the checkout itself
  int links = 0;
  const auto at = [&] { return current.valid() ? current.get() : m_fd.get(); };
  while (!pending.empty()) {
    const std::string component = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    if (component == "." || component == "..") {
      // Looked up for real even where the answer is known, for the search
      // permission check the kernel makes on every directory it looks in.
      const bool up = component == ".." && !descent.empty();
      UniqueFd next(::openat(at(), up ? ".." : ".", O_PATH | O_CLOEXEC));
      if (!next.valid()) {
        return errno;
      }
      if (up) {
        descent.pop_back();
        if (::fstat(next.get(), &status) != 0) {
          return errno;
        }
        if (identity_of(status) != (descent.empty() ? root : descent.back())) {
          return EAGAIN;
        }
      }
      current = std::move(next);
      continue;
    }
    UniqueFd next(::openat(at(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid() || ::fstat(next.get(), &status) != 0) {
      return errno;
    }
    if (S_ISLNK(status.st_mode) && (!last || follow_last || directory_required)) {
      if (++links > kMaxSymlinks) {
        return ELOOP;
      }
      std::array<char, PATH_MAX> target;
      const ssize_t length = ::readlinkat(next.get(), "", target.data(), target.size());
      if (length < 0) {
        return errno;
      }
      if (static_cast<std::size_t>(length) == target.size()) {
        return ENAMETOOLONG;
      }
      const std::string_view text(target.data(), static_cast<std::size_t>(length));
      if (!text.empty() && text.front() == '/') {
        current.reset();
        descent.clear();
      }
      if (last && !text.empty() && text.back() == '/') {
        directory_required = true;
      }
      prepend_components(text, pending);
      continue;
    }
    if (last) {
      if (directory_required && !S_ISDIR(status.st_mode)) {
        return ENOTDIR;
      }
      out = std::move(next);
      return 0;
    }
    if (!S_ISDIR(status.st_mode)) {
      return ENOTDIR;
    }
    descent.push_back(identity_of(status));
    current = std::move(next);
  }
  // The path ended in ".", ".." or a link to a directory: where the walk is.
  out = current.valid() ? std::move(current)
                        : UniqueFd(::openat(m_fd.get(), ".", O_PATH | O_CLOEXEC));
  return out.valid() ? 0 : errno;
}

}  // namespace koru
