/*
 * Tries a lookup through openat2 or resolve_contained, looping so that a refused system call falls
 * back to user space and a raced lookup is repeated.
 */
#include "walk/beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "util/contained_lookup.h"

namespace koru {
namespace {

// openat2 asks for a retry when a rename raced with a ".." lookup; the
// lookup in user space does the same when ".." leads somewhere unexpected.
constexpr int kMaxRaceRetries = 8;

}  // namespace

int open_beneath(int base_fd, std::string_view relative, bool follow_last, bool use_openat2) {
  // The path goes to openat2 as a C string, which an embedded NUL would cut short, opening a
  // different path.
  if (relative.find('\0') != std::string_view::npos) {
    errno = EINVAL;
    return -1;
  }
  const std::string text = relative.empty() ? std::string(".") : std::string(relative);
  bool kernel = use_openat2;
  for (int attempt = 0;; ++attempt) {
    int error = 0;
    if (kernel) {
      open_how how{};
      how.flags = O_PATH | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW);
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
      const long fd = ::syscall(SYS_openat2, base_fd, text.c_str(), &how, sizeof how);
      if (fd >= 0) {
        return static_cast<int>(fd);
      }
      error = errno;
      // The switch uses up an attempt: refused at attempt 0, the user-space lookup has attempts 1
      // to 8.
      if (error == ENOSYS || error == EPERM) {
        kernel = false;
        continue;
      }
    } else {
      UniqueFd out;
      error = resolve_contained(base_fd, text, Containment::beneath, follow_last, out);
      if (error == 0) {
        return out.release();
      }
    }
    // Only EAGAIN is retried; at attempt 8 it too goes to the caller.
    if (error != EAGAIN || attempt >= kMaxRaceRetries) {
      errno = error;
      return -1;
    }
  }
}

}  // namespace koru
