#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <absl/functional/function_ref.h>

#include "walk/entered_directories.h"

// Reaching a directory again after its handle was closed to keep the handles
// bounded: with ".." from a directory below it, or name by name from one
// above it. Either way leads to wherever the names lead now, so a handle is
// kept only when it is the very directory it was opened for.

namespace koru {

// The directory a handle is opened for, and how strictly it is matched.
struct ExpectedDirectory {
  DirectoryIdentity identity;
  // False: the mount must be the same too, 0 standing for a kernel that
  // names none. True: the mount is compared only where both `identity` and
  // the handle name one, for a walk that stays on one mount and may not know it.
  bool mount_when_known = false;
};

// Whether the directory open at `fd` is `expected`; false when the kernel
// cannot say.
bool is_expected_directory(int fd, const ExpectedDirectory& expected);

// What an attempt to reach a directory gave.
struct Reopened {
  int fd = -1;  // the handle, owned by the caller; -1 when it was not reached
  // With no handle: 0 when something else stands where the directory was
  // (another directory, a link, a file), otherwise the errno of the failure.
  int error = 0;
  std::uint32_t opens = 0;  // directories opened on the way, ".." steps included
};

// Opens the directory `levels` (at least 1) above the one open at `fd`, one
// ".." at a time, and keeps it only when it is `expected`. The directories
// passed through are not checked.
Reopened open_ancestor(int fd, std::uint32_t levels, const ExpectedDirectory& expected);

// Opens the entry `name` of the directory open at `parent_fd` as a directory,
// never through a link, and keeps it only when it is `expected`. `name` must
// be one entry's name: "", ".", ".." and names holding '/' are refused
// (EINVAL).
Reopened open_child(int parent_fd, std::string_view name, const ExpectedDirectory& expected);

// One step of a way down by name: the entry's name, and what it must be
// when `checked`.
struct NamedStep {
  std::string_view name;
  bool checked = false;
  ExpectedDirectory expected;
};

// Opens the directory `steps` (at least 1) names below the one open at
// `base_fd`, calling `step(0)` for the name just below it and so on, each
// name opened as open_child opens it. A step that is checked and found to
// be something else ends the way there; the last step must be checked
// (EINVAL otherwise). `base_fd` stays open.
Reopened open_by_names(int base_fd, std::size_t steps,
                       absl::FunctionRef<NamedStep(std::size_t)> step);

}  // namespace koru
