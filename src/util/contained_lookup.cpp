#include "util/contained_lookup.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <string_view>
#include <vector>

namespace koru {
namespace {

// The kernel's own limit on symbolic links followed in one resolution.
constexpr int kMaxSymlinks = 40;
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

// Only the directory reached so far is held open, so depth costs no handles;
// ".." opens the real parent, which must be the directory the walk came
// through, else the caller retries as after openat2's EAGAIN.
int resolve_contained(int base_fd, const std::string& path, Containment containment,
                      bool follow_last, UniqueFd& out) {
  // The kernel copies at most PATH_MAX bytes of a path, its NUL included.
  if (path.size() >= PATH_MAX) {
    return ENAMETOOLONG;
  }
  struct stat status;
  if (::fstat(base_fd, &status) != 0) {
    return errno;
  }
  const DirectoryIdentity root = identity_of(status);
  const bool beneath = containment == Containment::beneath;
  if (beneath && !path.empty() && path.front() == '/') {
    return EXDEV;
  }
  std::deque<std::string> pending;
  prepend_components(path, pending);
  bool directory_required = !path.empty() && path.back() == '/';
  // The directories between the base and the current one, for "..".
  std::vector<DirectoryIdentity> descent;
  UniqueFd current;  // invalid while at the base itself
  int links = 0;
  const auto at = [&] { return current.valid() ? current.get() : base_fd; };
  while (!pending.empty()) {
    const std::string component = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    if (component == "." || component == "..") {
      // Looked up for real even where the answer is known, for the search
      // permission check the kernel makes on every directory it looks in.
      if (beneath && component == ".." && descent.empty()) {
        return EXDEV;
      }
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
        if (beneath) {
          return EXDEV;
        }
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
  out = current.valid() ? std::move(current) : UniqueFd(::openat(base_fd, ".", O_PATH | O_CLOEXEC));
  return out.valid() ? 0 : errno;
}

}  // namespace koru
