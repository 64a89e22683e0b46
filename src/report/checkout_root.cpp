#include "report/checkout_root.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "util/contained_lookup.h"

namespace koru {
namespace {

// openat2 asks for a retry when a rename raced with an in-root lookup; the
// user-space walk does the same when ".." leads somewhere unexpected.
constexpr int kMaxRaceRetries = 8;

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
      error = resolve_contained(m_fd.get(), text, Containment::in_root, follow_last, out);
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

}  // namespace koru
