#include "scanner/recommendations.h"

namespace koru {

std::vector<Recommendation> build_recommendations(const ScanResult&, std::int32_t, ScanMode,
                                                  const std::string&) {
  return {};
}

}  // namespace koru
