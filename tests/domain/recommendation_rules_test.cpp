/*
 * Pins two rules behind the recommendations: from which share of used space a partition counts as
 * high, and which paths a piece of advice forbids touching.
 */
#include "domain/recommendation_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace koru {
namespace {

TEST(RecommendationRules, PartitionUsageIsHighFromItsMountsRatio) {
  const struct {
    std::string mount;
    std::uint64_t total;
    std::uint64_t used;
    bool high;
  } cases[] = {
      {"/", 100, 90, true},
      {"/", 100, 89, false},
      {"/", 1000, 899, false},
      {"/boot", 100, 85, true},
      {"/boot", 100, 84, false},
      {"/boot/efi", 100, 85, false},  // only /boot itself has the lower ratio
      {"/persistent", 0, 0, false},   // no size: never flagged
      {"/persistent", 0, 5, false},
      {"/persistent", 10, 20, true},
  };
  // The limit itself counts as high: 90 of 100 reaches 0.9, while 899 of 1000 is 0.899 and is not
  // rounded up. A total of 0 is never high.
  for (const auto& c : cases) {
    PartitionUsage partition;
    partition.mount = c.mount;
    partition.total = c.total;
    partition.used = c.used;
    EXPECT_EQ(partition_usage_is_high(partition), c.high) << c.mount << " " << c.used;
  }
  EXPECT_EQ(critical_usage_ratio(kBootMount), 0.85);
  EXPECT_EQ(critical_usage_ratio("/"), 0.9);
}

TEST(RecommendationRules, DeniedPathsAreThePathKeysOfDenyAdvice) {
  EXPECT_EQ(denied_paths(deployment_data_guard()),
            (std::vector<std::string>{"/persistent/ostree/data", "/persistent/overlay/data"}));
  // The mount key is ignored, and /a comes before /b although it is listed last.
  const Recommendation deny{"deny", "t", "m", {{"path2", "/b"}, {"mount", "/"}, {"path1", "/a"}}};
  EXPECT_EQ(denied_paths(deny), (std::vector<std::string>{"/a", "/b"}));
  const Recommendation confirm{"confirm", "t", "m", {{"path1", "/a"}}};
  EXPECT_TRUE(denied_paths(confirm).empty());
}

}  // namespace
}  // namespace koru
