#include "diff/comparison_text.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "model/document_reader.h"

namespace koru {
namespace {

std::string read_data(const std::string& name) {
  std::ifstream in(std::string(KORU_TEST_DATA_DIR) + "/diff/" + name, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

ScanResult read_document(const std::string& name) {
  Result<ScanResult> result = parse_scan_result(read_data(name));
  EXPECT_TRUE(result.ok()) << name << ": " << (result.ok() ? "" : result.error().message);
  return result.ok() ? std::move(result).value() : ScanResult{};
}

// A week of use between two realistic scans: growth and shrink, a mount
// gone and one added, directories entering and leaving the top lists.
ScanComparison realistic_pair() {
  return compare_scans(read_document("old.json"), read_document("new.json"));
}

TEST(RenderComparisonText, MatchesTheGoldenTextInBothLanguages) {
  const ScanComparison comparison = realistic_pair();
  EXPECT_EQ(render_comparison_text(comparison, ReportLanguage::english),
            read_data("comparison_en.txt"));
  EXPECT_EQ(render_comparison_text(comparison, ReportLanguage::chinese),
            read_data("comparison_zh.txt"));
}

TEST(RenderComparisonText, EmptyDocumentsGiveEveryPlaceholder) {
  ScanResult empty;
  empty.timestamp = "2026-03-02T10:15:30+08:00";
  EXPECT_EQ(render_comparison_text(compare_scans(empty, empty), ReportLanguage::english),
            "KORU scan comparison\n"
            "==========================\n"
            "old scan: 2026-03-02T10:15:30+08:00\n"
            "new scan: 2026-03-02T10:15:30+08:00\n"
            "interval: 0 days 0 hours\n"
            "warning: the old scan is not older than the new one; are the arguments swapped?\n"
            "\n[partitions]\n"
            "- no partition info\n"
            "\n[categories]\n"
            "- unchanged: system deploy, data deploy, mod layer, snapshot, quillfen, home, other\n"
            "\n[directories]\n"
            "- no data\n"
            "\n[projections]\n"
            "- no projections\n"
            "\nbiggest growth: none\n");
}

TEST(RenderComparisonText, RoundsProjectionsToWholeDays) {
  ScanResult old_result;
  old_result.timestamp = "2026-03-01T00:00:00+00:00";
  ScanResult new_result;
  new_result.timestamp = "2026-03-02T00:00:00+00:00";
  struct Case {
    std::uint64_t available;
    std::string english;
    std::string chinese;
  };
  // 100 bytes a day.
  const std::vector<Case> cases = {
      {0, "- /: full within a day at this rate", "- /: 按此速度一天内写满"},
      {99, "- /: full within a day at this rate", "- /: 按此速度一天内写满"},
      {100, "- /: full in about 1 day at this rate", "- /: 按此速度约 1 天后写满"},
      {250, "- /: full in about 2 days at this rate", "- /: 按此速度约 2 天后写满"},
      {251, "- /: full in about 3 days at this rate", "- /: 按此速度约 3 天后写满"},
  };
  for (const Case& test : cases) {
    PartitionUsage before;
    before.mount = "/";
    before.total = 1000;
    before.used = 100;
    PartitionUsage after = before;
    after.used = 200;
    after.available = test.available;
    old_result.partitions = {before};
    new_result.partitions = {after};
    const ScanComparison comparison = compare_scans(old_result, new_result);
    EXPECT_NE(render_comparison_text(comparison, ReportLanguage::english).find(test.english + "\n"),
              std::string::npos)
        << test.available;
    EXPECT_NE(render_comparison_text(comparison, ReportLanguage::chinese).find(test.chinese + "\n"),
              std::string::npos)
        << test.available;
  }
}

}  // namespace
}  // namespace koru
