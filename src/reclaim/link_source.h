#pragma once

#include <cstdint>
#include <limits>

#include <absl/functional/function_ref.h>

#include "domain/byte_counts.h"

namespace koru {

// The unit index of a link found in the ostree repository.
inline constexpr std::uint32_t kRepositoryUnit = std::numeric_limits<std::uint32_t>::max();

// One name of an inode (a file, link, directory or anything else), found
// under a unit or in the repository.
struct FoundLink {
  std::uint32_t unit = kRepositoryUnit;  // index into the unit list, or kRepositoryUnit
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t nlink = 1;  // st_nlink as read with this name; 1 for a directory
  ByteCounts size;          // allocated and apparent bytes of the inode
  bool directory = false;
  // The inode's change time (st_ctime, nanoseconds since the epoch, wrapping)
  // as read with this name. Linking, unlinking and renaming a name change it,
  // so two sightings that disagree mean a name moved or changed in between.
  std::uint64_t change_time = 0;
};

// Where links come from: the real walk of the units and the repository, or a
// fixed list in tests. The accounting only ever sees FoundLink values.
class LinkSource {
 public:
  virtual ~LinkSource() = default;

  // Calls `take` once for every link found, in any order.
  virtual void for_each_link(absl::FunctionRef<void(const FoundLink&)> take) = 0;
};

}  // namespace koru
