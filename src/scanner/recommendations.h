#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/layout.h"
#include "domain/recommendation_rules.h"
#include "domain/scan_mode.h"
#include "model/scan_result.h"

namespace koru {

// Derives the six recommendation rules from the document as it stands.
// `data_dir` is where the pending-clean markers are looked for.
std::vector<Recommendation> build_recommendations(
    const ScanResult& document, std::int32_t threshold_mib, ScanMode mode,
    const std::string& data_dir = std::string(kDataDeployDir));

}  // namespace koru
