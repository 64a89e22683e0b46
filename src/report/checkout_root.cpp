#include "report/checkout_root.h"

#include <errno.h>
#include <fcntl.h>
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
// openat2 asks for a retry when a rename raced with an in-root lookup.
constexpr int kMaxRaceRetries = 8;

std::deque<std::string> split_components(std::string_view path) {
  std::deque<std::string> components;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) {
      slash = path.size();
    }
    const std::string_view component = path.substr(pos, slash - pos);
    if (!component.empty() && component != ".") {
      components.emplace_back(component);
    }
    pos = slash + 1;
  }
  return components;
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
  if (!m_openat2_missing) {
    const std::string text(path);
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW);
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
      const long fd = ::syscall(SYS_openat2, m_fd.get(), text.c_str(), &how, sizeof how);
      if (fd >= 0) {
        out = UniqueFd(static_cast<int>(fd));
        return 0;
      }
      if (errno == EAGAIN && attempt < kMaxRaceRetries) {
        continue;
      }
      if (errno != ENOSYS) {
        return errno;
      }
      break;
    }
    m_openat2_missing = true;
  }
  return resolve_in_user_space(path, follow_last, out);
}

// Older kernels lack openat2: walk the components one at a time from the
// checkout, never letting ".." climb above it and restarting absolute link
// targets at it, as RESOLVE_IN_ROOT does.
int CheckoutRoot::resolve_in_user_space(std::string_view path, bool follow_last, UniqueFd& out) {
  std::deque<std::string> pending = split_components(path);
  std::vector<UniqueFd> parents;
  int links_left = kMaxSymlinks;
  const auto current = [&] { return parents.empty() ? m_fd.get() : parents.back().get(); };
  while (!pending.empty()) {
    const std::string component = std::move(pending.front());
    pending.pop_front();
    if (component == "..") {
      if (!parents.empty()) {
        parents.pop_back();
      }
      continue;
    }
    UniqueFd fd(::openat(current(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      return errno;
    }
    struct stat status;
    if (::fstat(fd.get(), &status) != 0) {
      return errno;
    }
    const bool last = pending.empty();
    if (S_ISLNK(status.st_mode) && (!last || follow_last)) {
      if (--links_left < 0) {
        return ELOOP;
      }
      std::array<char, 4096> target;
      const ssize_t length = ::readlinkat(fd.get(), "", target.data(), target.size());
      if (length < 0) {
        return errno;
      }
      if (static_cast<std::size_t>(length) == target.size()) {
        return ENAMETOOLONG;
      }
      const std::string_view text(target.data(), static_cast<std::size_t>(length));
      if (!text.empty() && text.front() == '/') {
        parents.clear();
      }
      std::deque<std::string> spliced = split_components(text);
      pending.insert(pending.begin(), spliced.begin(), spliced.end());
      continue;
    }
    if (last) {
      out = std::move(fd);
      return 0;
    }
    if (!S_ISDIR(status.st_mode)) {
      return ENOTDIR;
    }
    parents.push_back(std::move(fd));
  }
  UniqueFd fd(::openat(current(), ".", O_PATH | O_CLOEXEC));
  if (!fd.valid()) {
    return errno;
  }
  out = std::move(fd);
  return 0;
}

}  // namespace koru
