/*
 * Checks which rows a report's summary points at. Small helpers build rows carrying little more
 * than byte counts, the tests put them into a ReportContent by hand, and the row indexes from
 * build_verdict are compared with the expected ones. Ties and empty lists matter as much as clear
 * winners: an index has to be the earliest of the largest, or be absent.
 */
#include "report/verdict.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

ByteQuantity bytes(std::uint64_t count) {
  return ByteQuantity{count, std::to_string(count)};
}

PartitionRow partition(std::uint64_t used, std::uint64_t total) {
  PartitionRow row;
  row.used = bytes(used);
  row.total = bytes(total);
  return row;
}

DirectoryRow directory(std::uint64_t physical) {
  DirectoryRow row;
  row.physical = bytes(physical);
  return row;
}

TEST(RecommendationUrgency, DenyBeforeConfirmBeforeSafe) {
  EXPECT_EQ(recommendation_urgency("deny"), 3);
  EXPECT_EQ(recommendation_urgency("confirm"), 2);
  EXPECT_EQ(recommendation_urgency("safe"), 1);
  // The level must match exactly: another case, a trailing space or markup around the word scores
  // 0, the same as an unknown level.
  for (const char* other : {"", "Deny", "deny ", "notice", "<i>deny</i>"}) {
    EXPECT_EQ(recommendation_urgency(other), 0) << other;
  }
}

// Each answer is the first of the largest, whatever the document order.
TEST(BuildVerdict, PicksTheFirstOfTheLargest) {
  struct Case {
    std::vector<std::string> levels;
    std::optional<std::size_t> most_urgent;
  };
  // Urgency 0 still counts as a candidate: notice and Deny both score 0, so the earlier row 0
  // wins. Only the empty list gives no row.
  const std::vector<Case> urgency = {
      {{}, std::nullopt},
      {{"safe", "confirm", "deny"}, 2},
      {{"deny", "confirm", "safe"}, 0},
      {{"safe", "confirm", "confirm"}, 1},
      {{"notice", "safe"}, 1},
      {{"notice", "Deny"}, 0},
  };
  for (const Case& test : urgency) {
    ReportContent content;
    for (const std::string& level : test.levels) {
      content.recommendations.rows.push_back(RecommendationRow{level, level, "t", "m", {}});
    }
    EXPECT_EQ(build_verdict(content).most_urgent.row, test.most_urgent) << test.levels.size();
  }

  ReportContent content;
  content.language = ReportLanguage::chinese;
  content.partitions.placeholder = "无分区信息";
  // The used share decides, not the bytes; a total of 0 has a share of 0.
  content.partitions.rows = {partition(900, 1000), partition(5, 0), partition(95, 100),
                             partition(950, 1000), partition(50000, 100000)};
  content.categories.rows = {CategoryRow{Category::system_deploy, "", "", bytes(5), "", {}},
                             CategoryRow{Category::home, "", "", bytes(7), "", {}},
                             CategoryRow{Category::other, "", "", bytes(7), "", {}}};
  content.top_dirs.rows = {directory(10), directory(30), directory(30)};
  content.other_top_dirs.rows = {directory(30)};
  Verdict verdict = build_verdict(content);
  // The shares are 0.9, 0, 0.95, 0.95 and 0.5, so row 2 wins its tie with row 3, although row 4
  // uses far more bytes.
  EXPECT_EQ(verdict.fullest_partition.row, 2u);
  EXPECT_EQ(verdict.fullest_partition.label, "最满的分区");
  EXPECT_EQ(verdict.largest_category.row, 1u);
  // A tie between the lists goes to the top dirs.
  EXPECT_EQ(verdict.largest_directory.row, 1u);
  EXPECT_FALSE(verdict.in_other_top_dirs);
  // 31 beats 30 and sits at index 1 of the other list. The row number is therefore the same as
  // before, and only the flag tells which list it indexes.
  content.other_top_dirs.rows.push_back(directory(31));
  verdict = build_verdict(content);
  EXPECT_EQ(verdict.largest_directory.row, 1u);
  EXPECT_TRUE(verdict.in_other_top_dirs);

  // No rows: the section's placeholder answers.
  const Verdict empty = build_verdict(ReportContent{});
  EXPECT_FALSE(empty.fullest_partition.row);
  EXPECT_FALSE(empty.largest_directory.row);
  EXPECT_EQ(empty.fullest_partition.label, "fullest partition");
}

}  // namespace
}  // namespace koru
