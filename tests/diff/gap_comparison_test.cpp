/*
 * Checks how two scans are compared when both explain the space used outside the scanned roots.
 * The explained helper builds a document with one device, a small tree under / and a list of
 * deleted files that are still held open. compare_scans turns two of these into tree changes and
 * deleted-file changes, which the tests check first as data and then in the text and JSON output.
 * The second test covers documents where one side has no explanation.
 */
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diff/comparison_json.h"
#include "diff/comparison_text.h"
#include "diff/scan_comparison.h"
#include "model/directory_tree.h"

namespace koru {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// A document whose only explained device has `var_tmp` bytes in /var/tmp
// beyond the roots and the given held deleted files.
ScanResult explained(std::uint64_t var_tmp, std::vector<DeletedOpenFile> held) {
  ScanResult result;
  result.timestamp = "2026-03-02T10:15:30+08:00";
  // Records the cut of 64 MiB for the tree; the expected lower bound in the first test is computed
  // from it.
  result.meta["tree_min_mib"] = 64;
  GapExplained gap;
  gap.mount = "/";
  gap.dev_id = "8:3";
  // The tree is built from the innermost directory outwards, because each parent takes a copy of
  // its children. A change made to journal after log is built would not reach log.
  TreeDir journal{"journal", 3 * kGiB, 3 * kGiB, 10, {}, {}};
  TreeDir log{"log", 3 * kGiB, 3 * kGiB, 10, {journal}, {}};
  TreeDir var{"var", 3 * kGiB + var_tmp, 3 * kGiB + var_tmp, 11, {log}, {}};
  // A directory under the cut is left out of the list while its bytes remain in the sizes of var,
  // so a parent may be larger than the sum of its listed children.
  if (var_tmp >= 64 * kMiB) {
    var.dirs.push_back(TreeDir{"tmp", var_tmp, var_tmp, 1, {}, {}});
    // Siblings are sorted into tree order, whichever of log and tmp is larger for the given
    // var_tmp.
    std::sort(var.dirs.begin(), var.dirs.end(), tree_order_less<TreeDir>);
  }
  gap.outside_places = {{"/", var.physical_bytes, var.logical_bytes, 11, {var}, {}}};
  gap.outside_roots = var.physical_bytes;
  gap.deleted_files = std::move(held);
  result.gap_explained = std::vector<GapExplained>{gap};
  return result;
}

TEST(GapComparison, GrowthOutsideTheRootsIsNamedWhereItHappened) {
  // The holder list differs between the two scans, yet app.log must still be matched by its path
  // and show 25 → 40 MiB.
  const ScanResult old_result = explained(0, {{"/var/log/app.log", 25 * kMiB, 0, {{8, "w", 0}}}});
  const ScanResult new_result = explained(
      2 * kGiB, {{"/var/log/app.log", 40 * kMiB, 0, {}}, {"/var/log/other.log", 5 * kMiB, 0, {}}});
  const ScanComparison comparison = compare_scans(old_result, new_result);
  ASSERT_TRUE(comparison.tree.has_value());
  // The sizes of / and /var rise by the same 2 GiB, but a single change is expected, at the
  // deepest directory that accounts for it.
  ASSERT_EQ(comparison.tree->changes.size(), 1u);
  const TreeChange& change = comparison.tree->changes.front();
  EXPECT_EQ(change.path, "/var/tmp");
  // The old scan kept no /var/tmp: it held less than the 64 MiB cut then.
  EXPECT_EQ(change.physical_delta, static_cast<std::int64_t>(2 * kGiB - 64 * kMiB));
  // The old size is known only to be under 64 MiB, so the growth is at least 2048 - 64 = 1984 MiB,
  // which the text prints as +1.94 GiB.
  EXPECT_TRUE(change.lower_bound);
  EXPECT_EQ(change.old_absence, TreeAbsence::below_cut);

  ASSERT_TRUE(comparison.deleted_open.has_value());
  ASSERT_EQ(comparison.deleted_open->size(), 2u);
  EXPECT_EQ((*comparison.deleted_open)[0].path, "/var/log/app.log");
  EXPECT_EQ((*comparison.deleted_open)[0].physical_delta, static_cast<std::int64_t>(15 * kMiB));
  EXPECT_EQ((*comparison.deleted_open)[1].path, "/var/log/other.log");
  // A file that only the new scan holds counts from zero, so its whole size is growth.
  EXPECT_EQ((*comparison.deleted_open)[1].old_physical, 0u);

  const std::string english = render_comparison_text(comparison, ReportLanguage::english);
  EXPECT_THAT(english,
              HasSubstr("/var/tmp (directory): below the cut → 2.00 GiB (at least +1.94 GiB over "
                        "the cut)"));
  EXPECT_THAT(english, HasSubstr("[deleted files still held]\n- /var/log/app.log: 25.00 MiB → "
                                 "40.00 MiB (+15.00 MiB)\n"));
  const std::string chinese = render_comparison_text(comparison, ReportLanguage::chinese);
  EXPECT_THAT(chinese, HasSubstr("[仍被占用的已删除文件]"));
  const std::string json = render_comparison_json(comparison);
  EXPECT_THAT(json, HasSubstr("\"deleted_open_changes\": ["));
  EXPECT_THAT(json, HasSubstr("\"path\": \"/var/tmp\""));
}

TEST(GapComparison, OnlyWhenBothDocumentsExplainTheirGaps) {
  ScanResult plain = explained(0, {});
  // With the explanation removed from one side, even 2 GiB of new data in the other yields neither
  // a tree nor a deleted-file comparison, and both outputs omit the section.
  plain.gap_explained.reset();
  const ScanComparison comparison = compare_scans(plain, explained(2 * kGiB, {}));
  EXPECT_FALSE(comparison.tree.has_value());
  EXPECT_FALSE(comparison.deleted_open.has_value());
  const std::string text = render_comparison_text(comparison, ReportLanguage::english);
  EXPECT_THAT(text, Not(HasSubstr("deleted files still held")));
  EXPECT_THAT(render_comparison_json(comparison), Not(HasSubstr("deleted_open_changes")));
  const ScanComparison same = compare_scans(explained(0, {}), explained(0, {}));
  // Two explained documents without held files give a list that is present but empty, which is
  // different from the absent list above.
  ASSERT_TRUE(same.deleted_open.has_value());
  EXPECT_TRUE(same.deleted_open->empty());
}

}  // namespace
}  // namespace koru
