#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/recommendation_rules.h"
#include "domain/scan_mode.h"
#include "model/scan_result.h"
#include "scanner/pending_clean.h"

namespace koru {

// Derives the six recommendation rules from the document as it stands and
// the pending-clean markers found on the disk.
std::vector<Recommendation> build_recommendations(const ScanResult& document,
                                                  std::int32_t threshold_mib, ScanMode mode,
                                                  const PendingCleanFlags& pending);

}  // namespace koru
