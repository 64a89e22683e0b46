/*
 * Pins the text reclaim_warnings builds from a ReclaimResult. A sample result is compared with a
 * stored golden text, and two results filled in by hand cover the exact wording of two warnings
 * and the case with nothing to warn about.
 */
#include "reclaim/reclaim_warnings.h"

#include <gtest/gtest.h>

#include "../support/golden.h"
#include "reclaim_sample.h"

namespace koru {
namespace {

TEST(ReclaimWarnings, NamesEverySkipAndLeftOutUnit) {
  testing::expect_golden(reclaim_warnings(testing::sample_result()), "reclaim/sample_warnings.txt");
}

TEST(ReclaimWarnings, UnknownUseAndAnIncompleteRepository) {
  ReclaimResult result;
  result.repository = ReclaimRepository{"/sysroot/ostree/repo", 3, {}};
  // The gaps keep a count but the path and error of the first failure alone, so two skipped
  // entries give one line naming one path.
  result.repository->gaps.skipped = 2;
  result.repository->gaps.first_skipped_path = "/sysroot/ostree/repo/objects/ab";
  result.repository->gaps.first_skipped_error = "Permission denied (os error 13)";
  result.use_unknown = "cannot read the mount table /m: No such file or directory (os error 2)";
  EXPECT_EQ(reclaim_warnings(result),
            "Warning: /sysroot/ostree/repo: 2 entries could not be read and are not counted; the "
            "first: /sysroot/ostree/repo/objects/ab: Permission denied (os error 13)\n"
            "Warning: it is unknown which units are in use (cannot read the mount table /m: No "
            "such file or directory (os error 2)), so no total is given\n");
}

TEST(ReclaimWarnings, NoneForACleanRun) {
  ReclaimResult result;
  result.total = ReclaimTotal{};
  EXPECT_EQ(reclaim_warnings(result), "");
}

}  // namespace
}  // namespace koru
