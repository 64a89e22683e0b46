#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/scan_result.h"
#include "scanner/layout.h"
#include "scanner/scan_mode.h"

namespace koru {

// Derives the six recommendation rules from the document as it stands.
// `data_dir` is where the pending-clean markers are looked for.
std::vector<Recommendation> build_recommendations(
    const ScanResult& document, std::int32_t threshold_mib, ScanMode mode,
    const std::string& data_dir = std::string(kDataDeployDir));

}  // namespace koru
