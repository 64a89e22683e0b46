#include "walk/beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace koru {
namespace {

// openat2 asks for a retry when a rename raced with a ".." lookup.
constexpr int kMaxRaceRetries = 8;

// Without openat2 no link on the way is taken: telling one that stays below
// the base from one that leaves needs the kernel's view of the walk. A last
// component that is a link and is not to be followed is the link itself.
int open_without_links(int base_fd, std::string_view relative, bool follow_last) {
  if (!relative.empty() && relative.front() == '/') {
    errno = EXDEV;
    return -1;
  }
  // A trailing slash asks for a directory, so a link there is followed.
  const bool follow_end = follow_last || (!relative.empty() && relative.back() == '/');
  int current = ::openat(base_fd, ".", O_PATH | O_CLOEXEC);
  std::size_t pos = 0;
  while (current >= 0) {
    while (pos < relative.size() && relative[pos] == '/') {
      ++pos;
    }
    if (pos == relative.size()) {
      return current;
    }
    const std::size_t end = std::min(relative.find('/', pos), relative.size());
    const std::string component(relative.substr(pos, end - pos));
    const bool last = relative.find_first_not_of('/', end) == std::string_view::npos;
    pos = end;
    const int next = component == ".."
                         ? -1
                         : ::openat(current, component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    int error = component == ".." ? EXDEV : errno;
    ::close(current);
    current = next;
    if (current < 0) {
      errno = error;
      return -1;
    }
    struct stat status;
    if (::fstat(current, &status) != 0) {
      error = errno;
    } else if (!S_ISLNK(status.st_mode) || (last && !follow_end)) {
      continue;
    } else {
      error = EXDEV;
    }
    ::close(current);
    errno = error;
    return -1;
  }
  return -1;
}

}  // namespace

int open_beneath(int base_fd, std::string_view relative, bool follow_last, bool use_openat2) {
  if (relative.find('\0') != std::string_view::npos) {
    errno = EINVAL;
    return -1;
  }
  if (use_openat2) {
    const std::string text = relative.empty() ? std::string(".") : std::string(relative);
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
      const long fd = ::syscall(SYS_openat2, base_fd, text.c_str(), &how, sizeof how);
      if (fd >= 0) {
        return static_cast<int>(fd);
      }
      if (errno == ENOSYS || errno == EPERM) {
        break;
      }
      if (errno != EAGAIN || attempt >= kMaxRaceRetries) {
        return -1;
      }
    }
  }
  return open_without_links(base_fd, relative, follow_last);
}

}  // namespace koru
