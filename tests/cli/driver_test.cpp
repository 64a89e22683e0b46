/*
 * Pins down how make_scan_options turns a Scan and a ScanMode into ScanOptions. A table runs the
 * numeric settings through their fallbacks and limits, then single calls check the progress flag
 * and the tree settings.
 */
#include "cli/driver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace koru {
namespace {

TEST(MakeScanOptions, AppliesTheFallbacks) {
  struct Case {
    Scan scan;
    std::size_t top;
    std::size_t workers;
    std::int32_t threshold_mib;
  };
  // A top or worker count of 0 gives 10 or 6, and a threshold of 0 or below gives 200, even at the
  // smallest int32. Positive values pass unchanged, so 1 stays 1 and the largest ones are not
  // clamped.
  const std::vector<Case> cases = {
      {Scan{}, 10, 6, 200},
      {Scan{.top = 0, .workers = 0, .threshold_mib = 0}, 10, 6, 200},
      {Scan{.top = 1, .workers = 1, .threshold_mib = 1}, 1, 1, 1},
      {Scan{.top = 25, .workers = 64, .threshold_mib = -1}, 25, 64, 200},
      {Scan{.threshold_mib = std::numeric_limits<std::int32_t>::min()}, 10, 6, 200},
      {Scan{.top = std::numeric_limits<std::size_t>::max(), .threshold_mib = 2147483647},
       std::numeric_limits<std::size_t>::max(), 6, 2147483647},
  };
  for (const Case& test : cases) {
    const ScanOptions options = make_scan_options(test.scan, ScanMode::immutable);
    EXPECT_EQ(options.top, test.top);
    EXPECT_EQ(options.workers, test.workers);
    EXPECT_EQ(options.threshold_mib, test.threshold_mib);
    EXPECT_EQ(options.file_batch, 2000u);
    EXPECT_EQ(options.mode, ScanMode::immutable);
    EXPECT_EQ(options.cancel, nullptr);
  }
  EXPECT_TRUE(make_scan_options(Scan{.progress = true}, ScanMode::full).progress);
  EXPECT_FALSE(make_scan_options(Scan{.progress = false}, ScanMode::full).progress);
  // A tree minimum of 3 passes through, while a default Scan gives 64.
  const ScanOptions tree = make_scan_options(Scan{.tree = true, .tree_min_mib = 3}, ScanMode::full);
  EXPECT_TRUE(tree.tree);
  EXPECT_EQ(tree.tree_min_mib, 3u);
  EXPECT_FALSE(make_scan_options(Scan{}, ScanMode::full).tree);
  EXPECT_EQ(make_scan_options(Scan{}, ScanMode::full).tree_min_mib, 64u);
}

}  // namespace
}  // namespace koru
