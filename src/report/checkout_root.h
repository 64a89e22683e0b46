#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <utility>

#include "util/unique_fd.h"

namespace koru {

// A deployment checkout opened once as a directory. Paths are resolved inside
// it as if it were the root: ".." and absolute symbolic links met on the way
// never leave it, so text read from the deployment cannot make the caller look
// at the rest of the machine.
class CheckoutRoot {
 public:
  // Opens the directory `path`; on failure returns an invalid root and sets
  // errno. Paths are resolved by openat2 where the kernel offers it, else (or
  // without `use_openat2`) component by component in user space.
  static CheckoutRoot open(const std::string& path, bool use_openat2 = true);

  bool valid() const { return m_fd.valid(); }

  // Metadata of `path` resolved inside the checkout, not following a final
  // symbolic link. Returns 0 or an errno value. The parent directory of the
  // last call is kept open, so that paths listed in tree order cost one
  // metadata call each.
  int lstat_within(std::string_view path, struct stat& status);

  // A path-only handle to `path` resolved inside the checkout, following a
  // final symbolic link as well. Returns the handle or an invalid one with
  // errno set.
  UniqueFd resolve_following(std::string_view path);

 private:
  CheckoutRoot(UniqueFd fd, bool openat2_missing)
      : m_fd(std::move(fd)), m_openat2_missing(openat2_missing) {}

  int resolve(std::string_view path, bool follow_last, UniqueFd& out);

  UniqueFd m_fd;
  bool m_openat2_missing = false;
  std::string m_parent_path;
  UniqueFd m_parent_fd;
  int m_parent_error = -1;  // -1: no parent resolved yet
};

}  // namespace koru
