#pragma once

#include <string>

namespace koru {

// Two paths found to show the same thing, and which one was kept.
// `reason` is "same-filesystem-object" for scan roots and
// "same-mirror-mount" for mounts. A user's package directory that a link
// leads out of the home is left out with an empty `kept` and the reason
// "link leaves the home".
struct AliasRecord {
  std::string kept;
  std::string skipped;
  std::string reason;

  bool operator==(const AliasRecord&) const = default;
};

}  // namespace koru
