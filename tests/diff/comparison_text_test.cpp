/*
 * Checks the readable comparison report in English and Chinese. Each test builds or loads an old
 * and a new ScanResult, passes them through compare_scans in that order, and renders the one
 * comparison in both languages. Golden files cover a realistic pair; the other tests use small
 * scans made in memory to pin escaping, placeholders, and when and how a projection to a full
 * partition is worded. Most look for single lines in the text, so unrelated sections can change
 * without breaking them.
 */
#include "diff/comparison_text.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/golden.h"
#include "../support/hostile_names.h"
#include "model/document_reader.h"

namespace koru {
namespace {

// Reports a document that does not parse, with its name and the parser's message, and then returns
// an empty ScanResult. The test keeps running, so a golden mismatch after such a failure is only a
// consequence of it.
ScanResult read_document(const std::string& name) {
  Result<ScanResult> result = parse_scan_result(testing::read_test_data("diff/" + name));
  EXPECT_TRUE(result.ok()) << name << ": " << (result.ok() ? "" : result.error().message);
  return result.ok() ? std::move(result).value() : ScanResult{};
}

// A week of use between two realistic scans: growth and shrink, a mount
// gone and one added, directories entering and leaving the top lists.
ScanComparison realistic_pair() {
  return compare_scans(read_document("old.json"), read_document("new.json"));
}

TEST(RenderComparisonText, MatchesTheGoldenTextInBothLanguages) {
  // Both languages render the same comparison object, so a difference in numbers or order between
  // the two texts can only come from the renderer.
  const ScanComparison comparison = realistic_pair();
  testing::expect_golden(render_comparison_text(comparison, ReportLanguage::english),
                         "diff/comparison_en.txt");
  testing::expect_golden(render_comparison_text(comparison, ReportLanguage::chinese),
                         "diff/comparison_zh.txt");
}

// Two scans a day apart in which every name is `name`: a partition that
// grew, a directory that grew and a tree entry that grew.
std::pair<ScanResult, ScanResult> scans_named(const std::string& name) {
  ScanResult old_scan;
  old_scan.timestamp = "2026-03-02T10:15:30+08:00";
  // The three sizes are total, used and available: 1 GiB, 1 MiB and 512 MiB. Used rises to 256 MiB
  // in the new scan.
  old_scan.partitions = {{"/" + name, name, name, 1 << 30, 1 << 20, 1 << 29, "", "", false}};
  old_scan.top_dirs = {{"/home/" + name, Category::home, "/" + name, 1 << 20, 1 << 20}};
  // The shifts are done in int: 500 << 20 is 524288000 and fits, but 2048 << 20 would overflow
  // before it is widened to the field's type.
  old_scan.tree = std::vector<TreeDir>{
      {"/home", 200 << 20, 200 << 20, 1, {{name, 100 << 20, 100 << 20, 1, {}, {}}}, {}}};
  // Starting from a copy keeps all names equal on both sides, so just the timestamp and sizes set
  // below differ.
  ScanResult new_scan = old_scan;
  new_scan.timestamp = "2026-03-03T10:15:30+08:00";
  new_scan.partitions[0].used = 1 << 28;
  new_scan.top_dirs[0].physical_bytes = 1 << 27;
  // The entry grows from 100 to 400 MiB and /home from 200 to 500 MiB, so the parent's growth of
  // 300 MiB is wholly that of its child.
  new_scan.tree = std::vector<TreeDir>{
      {"/home", 500 << 20, 500 << 20, 1, {{name, 400 << 20, 400 << 20, 1, {}, {}}}, {}}};
  return {old_scan, new_scan};
}

TEST(RenderComparisonText, HostileNamesReachTheTerminalOnlyAsEscapes) {
  for (const koru::testing::HostileName& name : koru::testing::hostile_names_with_cjk()) {
    const auto [old_scan, new_scan] = scans_named(std::string(name.bytes));
    const ScanComparison comparison = compare_scans(old_scan, new_scan);
    for (const ReportLanguage language : {ReportLanguage::english, ReportLanguage::chinese}) {
      const std::string text = render_comparison_text(comparison, language);
      // The failure message uses the shown form, so the raw bytes of a hostile name are not
      // written out by the test itself.
      EXPECT_EQ(koru::testing::terminal_output_problem(text), "") << name.shown;
      const std::string shown(name.shown);
      // Each start belongs to a different section: the partition line, the top directory line with
      // its column bar, and the tree change line with its kind in brackets. The leading line feed
      // ties the match to the start of a line, so a name escaped in one section but not in another
      // is still noticed.
      for (const std::string& start :
           {"\n- /" + shown, "\n- /home/" + shown + " | ", "\n- /home/" + shown + " ("}) {
        EXPECT_NE(text.find(start), std::string::npos) << start << "\n" << text;
      }
    }
  }
}

TEST(RenderComparisonText, EmptyDocumentsGiveEveryPlaceholder) {
  ScanResult empty;
  // Both times are valid and a day apart, so the interval line has a real value and the reason for
  // no projections is that no partition grew, not that a time is unknown.
  empty.timestamp = "2026-03-02T10:15:30+08:00";
  ScanResult later = empty;
  later.timestamp = "2026-03-03T10:15:30+08:00";
  EXPECT_EQ(render_comparison_text(compare_scans(empty, later), ReportLanguage::english),
            "KORU scan comparison\n"
            "==========================\n"
            "summary: no partition grew; biggest growth: none\n"
            "old scan: 2026-03-02T10:15:30+08:00\n"
            "new scan: 2026-03-03T10:15:30+08:00\n"
            "interval: 1 day\n"
            "\n[partitions]\n"
            "- no partition info\n"
            "\n[categories]\n"
            "- unchanged: system deploy, data deploy, mod layer, snapshot, quillfen, home, other\n"
            "\n[directories]\n"
            "- no data\n"
            "\n[projections]\n"
            "- no projections: no partition grew\n");
  EXPECT_EQ(render_comparison_text(compare_scans(empty, later), ReportLanguage::chinese),
            "KORU 扫描对比\n"
            "==========================\n"
            "摘要：没有分区增长；增长最多：无\n"
            "旧扫描：2026-03-02T10:15:30+08:00\n"
            "新扫描：2026-03-03T10:15:30+08:00\n"
            "间隔：1 天\n"
            "\n[分区]\n"
            "- 无分区信息\n"
            "\n[分类]\n"
            "- 未变化：系统部署、数据部署、mod layer、快照、quillfen、用户目录、其他\n"
            "\n[目录]\n"
            "- 无数据\n"
            "\n[预测]\n"
            "- 无预测：没有分区增长\n");
}

// 2 GiB added to a partition with 100 GiB left, over intervals from seconds
// to years: no rate and no projection under an hour, and beyond a year only
// that it is beyond a year.
TEST(RenderComparisonText, ProjectsOnlyFromAnHourOrMore) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  // Each expected string is a complete line without its line feed. The projected flag says whether
  // the comparison itself should hold a rate and a number of days.
  struct Case {
    std::string new_time;
    std::vector<std::string> english;
    std::vector<std::string> chinese;
    bool projected;
  };
  // The rate is the growth scaled to a day, and the days are the space left divided by it. Over
  // one hour 2 GiB becomes 48 GiB per day, and 100 / 48 is about 2 days; over one day it is 100 /
  // 2 = 50 days. Over 730 days 2048 MiB gives 2.81 MiB per day and some 36500 days, hence more
  // than a year. The summary says "grew most" without a rate and "grows fastest" with one.
  const std::vector<Case> cases = {
      {"2026-03-01T00:00:05+00:00",
       {"summary: partition / grew most (+2.00 GiB; no projection: the scans are less than an "
        "hour apart); biggest growth: partition / (+2.00 GiB)",
        "interval: 5 s", "- no projections: the scans are less than an hour apart"},
       {"摘要：分区 / 增长量最大（+2.00 GiB；无预测：两次扫描间隔不足一小时）；增长最多：分区 /"
        "（+2.00 GiB）",
        "间隔：5 秒", "- 无预测：两次扫描间隔不足一小时"},
       false},
      {"2026-03-01T00:59:00+00:00",
       {"interval: 59 min", "- no projections: the scans are less than an hour apart"},
       {"间隔：59 分钟", "- 无预测：两次扫描间隔不足一小时"},
       false},
      {"2026-03-01T01:00:00+00:00",
       {"summary: partition / grows fastest (+48.00 GiB per day, full in about 2 days at this "
        "rate); biggest growth: partition / (+2.00 GiB)",
        "interval: 1 h", "- /: +48.00 GiB per day, full in about 2 days at this rate"},
       {"摘要：分区 / 增长最快（每天 +48.00 GiB，按此速度约 2 天后写满）；增长最多：分区 /"
        "（+2.00 GiB）",
        "间隔：1 小时", "- /：每天 +48.00 GiB，按此速度约 2 天后写满"},
       true},
      {"2026-03-02T00:00:00+00:00",
       {"interval: 1 day", "- /: +2.00 GiB per day, full in about 50 days at this rate"},
       {"间隔：1 天", "- /：每天 +2.00 GiB，按此速度约 50 天后写满"},
       true},
      {"2028-02-29T00:00:00+00:00",
       {"summary: partition / grows fastest (+2.81 MiB per day, full in more than a year at "
        "this rate); biggest growth: partition / (+2.00 GiB)",
        "interval: 730 days", "- /: +2.81 MiB per day, full in more than a year at this rate"},
       {"间隔：730 天", "- /：每天 +2.81 MiB，按此速度一年以上才会写满"},
       true},
  };
  for (const Case& test : cases) {
    ScanResult old_result;
    old_result.timestamp = "2026-03-01T00:00:00+00:00";
    // Used plus available is deliberately less than the total, as 50 + 102 is below 200. The
    // expected 50 days therefore show that available is what counts: total minus used would leave
    // 148 GiB and give 74 days.
    old_result.partitions = {
        {"/", "/dev/vda", "ext4", 200 * kGiB, 50 * kGiB, 102 * kGiB, "8:1", "/", false}};
    ScanResult new_result = old_result;
    new_result.timestamp = test.new_time;
    // Both fields must move together: used supplies the growth of 2 GiB, and available drops to
    // the 100 GiB on which the expected days rest.
    new_result.partitions[0].used += 2 * kGiB;
    new_result.partitions[0].available -= 2 * kGiB;
    const ScanComparison comparison = compare_scans(old_result, new_result);
    // The rate and the days appear or vanish together, and this is checked on the comparison,
    // before any wording is involved.
    EXPECT_EQ(comparison.partitions[0].growth_per_day.has_value(), test.projected);
    EXPECT_EQ(comparison.partitions[0].days_to_full.has_value(), test.projected);
    const std::string english = render_comparison_text(comparison, ReportLanguage::english);
    const std::string chinese = render_comparison_text(comparison, ReportLanguage::chinese);
    for (const std::string& line : test.english) {
      // The line feeds on both sides make this a match of a whole line, so extra words before or
      // after the expected text fail. The full report is printed with a failure.
      EXPECT_NE(english.find("\n" + line + "\n"), std::string::npos) << line << "\n" << english;
    }
    for (const std::string& line : test.chinese) {
      EXPECT_NE(chinese.find("\n" + line + "\n"), std::string::npos) << line << "\n" << chinese;
    }
  }
}

// Whole days are used from one day up to 365. With 100 bytes a day, 250 bytes are 2.5 days and
// print as 2, while 251 bytes are 2.51 days and print as 3. The limits are tested before rounding:
// 99 bytes stay "within a day" instead of becoming 1 day, and 36501 bytes are already more than a
// year although 365.01 would round to 365.
TEST(RenderComparisonText, RoundsProjectionsToWholeDays) {
  ScanResult old_result;
  // The scans are exactly one day apart, so the growth in bytes is also the rate per day.
  old_result.timestamp = "2026-03-01T00:00:00+00:00";
  ScanResult new_result;
  new_result.timestamp = "2026-03-02T00:00:00+00:00";
  struct Case {
    // Bytes left in the new scan, the one input that changes from case to case.
    std::uint64_t available;
    std::string english;
    std::string chinese;
  };
  // 100 bytes a day.
  const std::vector<Case> cases = {
      {0, "- /: +100 B per day, full already", "- /：每天 +100 B，已写满"},
      // 1 byte lasts a quarter of an hour, 4 bytes 58 minutes, 5 bytes 72 minutes.
      {1, "- /: +100 B per day, full within an hour at this rate",
       "- /：每天 +100 B，按此速度一小时内写满"},
      {4, "- /: +100 B per day, full within an hour at this rate",
       "- /：每天 +100 B，按此速度一小时内写满"},
      {5, "- /: +100 B per day, full within a day at this rate",
       "- /：每天 +100 B，按此速度一天内写满"},
      {99, "- /: +100 B per day, full within a day at this rate",
       "- /：每天 +100 B，按此速度一天内写满"},
      {100, "- /: +100 B per day, full in about 1 day at this rate",
       "- /：每天 +100 B，按此速度约 1 天后写满"},
      {250, "- /: +100 B per day, full in about 2 days at this rate",
       "- /：每天 +100 B，按此速度约 2 天后写满"},
      {251, "- /: +100 B per day, full in about 3 days at this rate",
       "- /：每天 +100 B，按此速度约 3 天后写满"},
      {36500, "- /: +100 B per day, full in about 365 days at this rate",
       "- /：每天 +100 B，按此速度约 365 天后写满"},
      {36501, "- /: +100 B per day, full in more than a year at this rate",
       "- /：每天 +100 B，按此速度一年以上才会写满"},
  };
  for (const Case& test : cases) {
    PartitionUsage before;
    before.mount = "/";
    // The total stays at 1000 even where 36501 bytes are available. The expected texts hold all
    // the same, since the projection takes the available bytes as given and does not limit them by
    // the total.
    before.total = 1000;
    before.used = 100;
    PartitionUsage after = before;
    // Used goes from 100 to 200, which is the 100 bytes a day the expected lines rely on.
    // Available is set on this side alone because the days are counted from the new scan.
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

// Why there is no projection, when there is none.
TEST(RenderComparisonText, SaysWhyThereIsNoProjection) {
  // The reasons follow from the two times: text that is no time makes a scan time unknown, and
  // equal times count as "not older" just like reversed ones. Thirty minutes is in the right order
  // but under the hour a projection needs.
  const struct {
    std::string old_time;
    std::string new_time;
    std::string english;
    std::string chinese;
  } cases[] = {
      {"x", "2026-03-02T00:00:00+00:00", "- no projections: a scan time is unknown",
       "- 无预测：扫描时间未知"},
      {"2026-03-02T00:00:00+00:00", "2026-03-01T00:00:00+00:00",
       "- no projections: the old scan is not older than the new one",
       "- 无预测：旧扫描并不早于新扫描"},
      {"2026-03-01T00:00:00+00:00", "2026-03-01T00:00:00+00:00",
       "- no projections: the old scan is not older than the new one",
       "- 无预测：旧扫描并不早于新扫描"},
      {"2026-03-01T00:00:00+00:00", "2026-03-01T00:30:00+00:00",
       "- no projections: the scans are less than an hour apart",
       "- 无预测：两次扫描间隔不足一小时"},
  };
  for (const auto& c : cases) {
    ScanResult old_result;
    old_result.timestamp = c.old_time;
    old_result.partitions = {{"/", "/dev/vda", "ext4", 1000, 100, 900, "8:1", "/", false}};
    ScanResult new_result = old_result;
    new_result.timestamp = c.new_time;
    // The partition grows in every case, so the "no partition grew" reason cannot apply and the
    // times alone decide which reason is printed.
    new_result.partitions[0].used = 200;
    const ScanComparison comparison = compare_scans(old_result, new_result);
    EXPECT_NE(render_comparison_text(comparison, ReportLanguage::english).find(c.english + "\n"),
              std::string::npos)
        << c.english;
    EXPECT_NE(render_comparison_text(comparison, ReportLanguage::chinese).find(c.chinese + "\n"),
              std::string::npos)
        << c.chinese;
  }
}

}  // namespace
}  // namespace koru
