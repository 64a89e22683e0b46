#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace koru {

// What a walk left out: entries it could not read (how many, and the first
// one's path and error) and the mount points it did not enter.
struct WalkGaps {
  std::uint64_t skipped = 0;
  std::string first_skipped_path;
  std::string first_skipped_error;
  std::vector<std::string> mount_points;

  // True when something could not be read, so figures may fall short.
  bool incomplete() const { return skipped != 0; }
  bool operator==(const WalkGaps&) const = default;
};

}  // namespace koru
