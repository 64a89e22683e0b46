#pragma once

#include <cstdint>
#include <string>

#include "domain/layout.h"

namespace koru {

// The pending-clean markers found in a data directory.
struct PendingCleanFlags {
  std::string data_dir;     // where they were looked for
  std::uint64_t count = 0;  // directories directly inside it that hold one
};

// The pending-clean markers of the directories directly inside `data_dir`;
// anything unreadable simply does not count.
PendingCleanFlags find_pending_clean_flags(
    const std::string& data_dir = std::string(kDataDeployDir));

}  // namespace koru
