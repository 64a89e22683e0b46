/*
 * Checks the text report rendered from a ScanResult in English and Chinese, and that control and
 * hidden characters in names come out as escapes there and in the HTML report. Small tests build a
 * result by hand and compare one section, cut out by section(); larger ones parse a JSON document
 * from the test data and compare the whole report with a golden file. render() and tree_lines()
 * pass the fixed facts of no_store(), so their text does not depend on the host. The one test that
 * gathers real host facts skips itself where a deployment store exists.
 */
#include "report/renderer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/golden.h"
#include "../support/hostile_names.h"
#include "../support/temp_tree.h"
#include "model/document_reader.h"
#include "report/html_renderer.h"

namespace koru {
namespace {

using testing::TempTree;

// Base document shared by the golden tests and by document_named(), which overwrites
// partitions[0], top_dirs[1] and recommendations[0] by index. Reordering or removing rows here
// therefore changes the hostile name tests too, not just the golden files. The empty file system
// type of /boot is there to bring out the fallback text.
ScanResult worked_example() {
  ScanResult result;
  result.timestamp = "2026-03-02T10:15:30+08:00";
  result.meta = Meta::parse(R"({"scan_mode": "immutable", "scanned_files": 482113,
      "timing": {"elapsed_ms": 83456, "files_per_second": 5776.94}})");
  result.partitions = {
      {"/", "/dev/vda3", "ext4", 68719476736, 27917287424, 37580963840, "8:3", "/", false},
      {"/boot", "/dev/vda1", "", 1073741824, 943718400, 62914560, "", "", false},
  };
  result.categories = {
      {Category::home, 2147483648, 2252341248},
      {Category::system_deploy, 9663676416, 12884901888},
      {Category::data_deploy, 4294967296, 6442450944},
      {Category::other, 536870912, 536870912},
  };
  result.top_dirs = {
      {"/persistent/ostree/data", Category::data_deploy, "/persistent", 4294967296, 6442450944},
      {"/home/user1/Downloads", Category::home, "", 1610612736, 1610612736},
  };
  result.recommendations = {
      {"confirm",
       "/boot usage is high",
       "check old kernels and deploy artifacts in boot",
       {{"used", "943718400"}, {"mount", "/boot"}, {"total", "1073741824"}}},
      {"deny",
       "do not delete active deploy data manually",
       "avoid direct deletes under /persistent/ostree/data and /persistent/overlay/data",
       {}},
  };
  return result;
}

// The facts of a system without a deployment store.
HostFacts no_store() {
  // The assignment puts an empty DebPackageLists in place first, since base is then written
  // through it.
  HostFacts facts;
  facts.packages = DebPackageLists{};
  facts.packages->base = "/persistent/ostree/data";
  return facts;
}

// The report of a system without a deployment store.
std::string render(const ScanResult& result, ReportLanguage language) {
  return render_report(result, language, no_store());
}

// The lines of the section headed "[name]", without the header.
std::string section(const std::string& report, const std::string& name) {
  // The newline in front ties the header to the start of a line, so the same words inside a row do
  // not match.
  const std::string header = "\n[" + name + "]\n";
  const std::size_t begin = report.find(header);
  // A missing section gives a marker text instead of an empty string, so the comparison fails and
  // its message names the section that was not there.
  if (begin == std::string::npos) {
    return "<no section " + name + ">";
  }
  const std::size_t body = begin + header.size();
  // The match is the blank line before the next header, so the last row keeps its own newline and
  // the blank line is left out. Without a later header the section runs to the end of the report.
  // A row that began with a bracket would end the section early; the rows here start with a dash
  // or with spaces.
  const std::size_t end = report.find("\n[", body);
  return report.substr(body, end == std::string::npos ? std::string::npos : end - body);
}

TEST(RenderReport, WorkedExampleInBothLanguages) {
  testing::expect_golden(render(worked_example(), ReportLanguage::english), "report/report_en.txt");
  testing::expect_golden(render(worked_example(), ReportLanguage::chinese), "report/report_zh.txt");
}

// The facts gathered from the host must give the same report as those of no_store(), so both are
// held against report_en.txt. On a machine that has the store directory the facts may differ,
// hence the skip.
TEST(RenderReport, DefaultBaseIsTheSystemDeploymentStore) {
  if (std::filesystem::exists("/persistent/ostree/data")) {
    GTEST_SKIP() << "this machine has a deployment store";
  }
  testing::expect_golden(
      render_report(worked_example(), ReportLanguage::english, gather_host_facts(worked_example())),
      "report/report_en.txt");
}

// Compares the whole report, so it also fixes what stays out: the lines for scan mode, scanned
// files, elapsed time and speed, and the sections for the answer, the packages and the tree. The
// five sections that remain each keep their header and show a placeholder row.
TEST(RenderReport, EmptyDocumentShowsEveryPlaceholder) {
  ScanResult result;
  result.timestamp = "t";
  EXPECT_EQ(render(result, ReportLanguage::english),
            "KORU human readable report\n"
            "==========================\n"
            "scan time: t\n"
            "\n[partitions]\n- no partition info\n"
            "\n[categories]\n- no category data\n"
            "\n[top dirs]\n- no data\n"
            "\n[other top dirs]\n- no data\n"
            "\n[recommendations]\n- no recommendations\n");
  EXPECT_EQ(render(result, ReportLanguage::chinese),
            "KORU 人类可读报告\n"
            "==========================\n"
            "扫描时间: t\n"
            "\n[分区]\n- 无分区信息\n"
            "\n[分类]\n- 无分类数据\n"
            "\n[Top 目录]\n- 无数据\n"
            "\n[其他 Top 目录]\n- 无数据\n"
            "\n[建议]\n- 无建议\n");
}

// A timestamp made of white space alone, the ideographic space U+3000 included, counts as unknown,
// but " x " keeps its spaces. Keys must match exactly and sit in their place: Scan_Mode is
// ignored, and so is files_per_second outside timing. A value of the wrong type drops its line,
// while an empty scan_mode string still prints one.
TEST(RenderReport, HeaderFactsFromMeta) {
  const struct {
    const char* timestamp;
    // Numbers outside the signed 64-bit range are clamped: 18446744073709551615 and 1e300 both
    // read 9223372036854775807, and an elapsed time of -1e300 ends as 0ms. Fractions of
    // scanned_files are cut toward zero, so -99.9 gives -99.
    const char* meta;
    const char* header;  // lines after the underline, up to the first section
  } cases[] = {
      {"   ", "{}", "scan time: unknown\n"},
      {"\xE3\x80\x80\t", "{}", "scan time: unknown\n"},
      {" x ", "{}", "scan time:  x \n"},
      {"t", R"({"scan_mode": 1, "timing": {"files_per_second": 0}})",
       "scan time: t\nspeed: 0.00 files/s\n"},
      {"t", R"({"scan_mode": "", "files_per_second": 3.0, "timing": 5})",
       "scan time: t\nscan mode: \n"},
      {"t", R"({"scanned_files": 18446744073709551615, "timing": {"elapsed_ms": -5}})",
       "scan time: t\nscanned files: 9223372036854775807\nelapsed: 0ms\n"},
      {"t", R"({"scanned_files": -3, "timing": {"elapsed_ms": 1350.9}})",
       "scan time: t\nscanned files: -3\nelapsed: 1.4s\n"},
      {"t", R"({"scanned_files": 1e300, "timing": {"elapsed_ms": -1e300}})",
       "scan time: t\nscanned files: 9223372036854775807\nelapsed: 0ms\n"},
      {"t", R"({"scanned_files": -99.9, "Scan_Mode": "full", "timing": {"elapsed_ms": "1"}})",
       "scan time: t\nscanned files: -99\n"},
      {"t", R"({"timing": {"files_per_second": 1234.5678, "elapsed_ms": 59999}})",
       "scan time: t\nelapsed: 60.0s\nspeed: 1234.57 files/s\n"},
  };
  for (const auto& c : cases) {
    ScanResult result;
    result.timestamp = c.timestamp;
    result.meta = Meta::parse(c.meta);
    const std::string text = render(result, ReportLanguage::english);
    const std::string prefix = "KORU human readable report\n==========================\n";
    // Must stop the test on failure: substr below throws when its start lies past the end of the
    // text.
    ASSERT_TRUE(text.starts_with(prefix));
    // find counts from the start of the text, so the prefix length is taken off to get the length
    // of the header lines. The match is the blank line before the first section, which keeps the
    // newline of the last header line in the result.
    EXPECT_EQ(text.substr(prefix.size(), text.find("\n[") - prefix.size()), c.header) << c.meta;
  }
}

// 12.345 has no exact binary form and is stored slightly above its decimal value, so two decimals
// give 12.35 and not 12.34.
TEST(RenderReport, ChineseSpeedLine) {
  ScanResult result;
  result.meta = Meta::parse(R"({"timing": {"files_per_second": 12.345}})");
  EXPECT_NE(render(result, ReportLanguage::chinese).find("\n速度: 12.35 文件/秒\n"),
            std::string::npos);
}

// A mount that is blank becomes a dash, and a blank or empty device or file system type becomes
// the word for unknown; other text is printed with its spaces. The parentheses hold the file
// system type first and the device second, the reverse of the field order. A total of 0 gives 0.0%
// instead of a division by zero.
TEST(RenderReport, PartitionFallbacksAndZeroTotal) {
  ScanResult result;
  result.partitions = {{" ", "", "\t", 0, 0, 0, "", "", false},
                       {" /m", " d", "x ", 3, 1, 2, "", "", false}};
  EXPECT_EQ(section(render(result, ReportLanguage::english), "partitions"),
            "- - (unknown, unknown): used 0 B / 0 B (0.0%), avail 0 B\n"
            "-  /m (x ,  d): used 1 B / 3 B (33.3%), avail 2 B\n");
  EXPECT_EQ(section(render(result, ReportLanguage::chinese), "分区"),
            "- - (未知, 未知): 已用 0 B / 0 B (0.0%), 可用 0 B\n"
            "-  /m (x ,  d): 已用 1 B / 3 B (33.3%), 可用 2 B\n");
}

// When a category occurs twice the last record wins, so home has 200 bytes. The shares are taken
// after that step: 100 + 200 + 100 = 400, which makes home 50.0%. Had the dropped record been
// counted, the sum would be 500 and home 40.0%.
TEST(RenderReport, CategoriesDeduplicatedInFixedOrder) {
  ScanResult result;
  result.categories = {
      {Category::other, 100, 1},
      {Category::home, 100, 2},
      {Category::system_deploy, 100, 3},
      {Category::home, 200, 4},
  };
  EXPECT_EQ(section(render(result, ReportLanguage::english), "categories"),
            "- system deploy(system_deploy): 100 B (25.0%), logical 3 B\n"
            "- home(home): 200 B (50.0%), logical 4 B\n"
            "- other(other): 100 B (25.0%), logical 1 B\n");

  // Categories of 0 bytes are still listed, and a sum of 0 gives shares of 0.0%. The input has
  // quillfen before snapshot to show that the order of the rows does not come from the document.
  result.categories = {
      {Category::mod_layer, 0, 0}, {Category::quillfen, 0, 0}, {Category::snapshot, 0, 0}};
  EXPECT_EQ(section(render(result, ReportLanguage::chinese), "分类"),
            "- mod layer(mod_layer): 0 B (0.0%), 逻辑 0 B\n"
            "- 快照(snapshot): 0 B (0.0%), 逻辑 0 B\n"
            "- quillfen(quillfen): 0 B (0.0%), 逻辑 0 B\n");
}

// Rows are not sorted by size: the 1 byte row stays ahead of the 3 byte row. Numbering starts
// again at 1 in the second section. An empty path prints as nothing, which leaves two spaces after
// #1, whereas a blank mount prints a dash. English shows the bare category id, Chinese the
// translated name with the id in parentheses.
TEST(RenderReport, DirectoryRowsInDocumentOrder) {
  ScanResult result;
  result.top_dirs = {{"", Category::mod_layer, " ", 1, 2}, {"/b", Category::other, "/m", 3, 4}};
  result.other_top_dirs = {{"/z", Category::other, "", 5, 6}};
  const std::string english = render(result, ReportLanguage::english);
  EXPECT_EQ(section(english, "top dirs"),
            "- #1  | category mod_layer | mount - | physical 1 B | logical 2 B\n"
            "- #2 /b | category other | mount /m | physical 3 B | logical 4 B\n");
  EXPECT_EQ(section(english, "other top dirs"),
            "- #1 /z | category other | mount - | physical 5 B | logical 6 B\n");
  EXPECT_EQ(section(render(result, ReportLanguage::chinese), "其他 Top 目录"),
            "- #1 /z | 分类 其他(other) | 挂载点 - | 物理 5 B | 逻辑 6 B\n");
}

// What counts is the logical size, the last number, of the first data_deploy record: 0 hides the
// section and 7 shows it. The last two rows hold the same two records in opposite order, so
// nothing but their order can explain the different outcome.
TEST(RenderReport, PackageSectionFollowsFirstDataDeployRecord) {
  const struct {
    std::vector<CategoryUsage> categories;
    bool shown;
  } cases[] = {
      {{{Category::data_deploy, 5, 0}}, false},
      {{{Category::home, 5, 5}}, false},
      {{{Category::data_deploy, 5, 7}, {Category::data_deploy, 9, 0}}, true},
      {{{Category::data_deploy, 9, 0}, {Category::data_deploy, 5, 7}}, false},
  };
  for (const auto& c : cases) {
    ScanResult result;
    result.categories = c.categories;
    const std::string text = render(result, ReportLanguage::english);
    EXPECT_EQ(text.find("[data_deploy deb packages]") != std::string::npos, c.shown);
  }
  // With two records the categories section shows the last one.
  ScanResult result;
  result.categories = {{Category::data_deploy, 5, 7}, {Category::data_deploy, 9, 0}};
  EXPECT_EQ(section(render(result, ReportLanguage::english), "categories"),
            "- data deploy(data_deploy): 9 B (100.0%), logical 0 B\n");
}

// Translation needs an exact match, upper and lower case included, in the right field. "Safe"
// stays as it is, and "mod layer usage is high" is translated as a title but not as a message. The
// last record has known texts in the wrong fields, so it stays in English throughout.
TEST(RenderReport, RecommendationTranslationsAndEvidence) {
  ScanResult result;
  result.recommendations = {
      {"notice", "unattributed usage is high", "mod layer usage is high", {}},
      {"Safe", "Pending clean flags detected", "pending clean flags detected", {}},
      {"safe",
       "other category is too large",
       "review other top dirs to find uncategorized storage hotspots",
       {{"used", "1"}, {"mount", "/"}, {"total", "2"}, {"Z", "3"}}},
      {"deny",
       "partition usage is critically high",
       "prioritize top dirs cleanup and leave rollback headroom",
       {{"", ""}}},
      {"confirm",
       "mod layer usage is high",
       "consider running the official auto-refresh flow then rebooting",
       {}},
      {"safe",
       "pending clean flags detected",
       "finish an official cleanup flow then scan again",
       {}},
      {"check old kernels and deploy artifacts in boot", "deny", "/boot usage is high", {}},
  };
  // Evidence is listed by key in byte order, which puts the capital Z before mount whatever order
  // the record was written in. An entry with an empty key and an empty value still gets its line,
  // shown as a lone equals sign, while a record without evidence gets no such line.
  EXPECT_EQ(section(render(result, ReportLanguage::chinese), "建议"),
            "- [notice] unattributed usage is high: mod layer usage is high\n"
            "- [Safe] Pending clean flags detected: pending clean flags detected\n"
            "- [安全] 其他分类占用过大: 查看其他 Top 目录，定位未分类的存储热点\n"
            "  证据: Z=3, mount=/, total=2, used=1\n"
            "- [禁止] 分区使用率过高: 优先清理 Top 目录并预留回滚空间\n"
            "  证据: =\n"
            "- [确认] mod layer 使用量偏高: 建议执行官方自动刷新流程并重启\n"
            "- [安全] 检测到待清理标记: 完成官方清理流程后再扫描\n"
            "- [check old kernels and deploy artifacts in boot] deny: /boot usage is high\n");
  // In English the level, title and message stand exactly as in the document. The comparison
  // covers the first three records, up to and including the evidence line.
  EXPECT_TRUE(section(render(result, ReportLanguage::english), "recommendations")
                  .starts_with("- [notice] unattributed usage is high: mod layer usage is high\n"
                               "- [Safe] Pending clean flags detected: pending clean flags "
                               "detected\n"
                               "- [safe] other category is too large: review other top dirs to "
                               "find uncategorized storage hotspots\n"
                               "  evidence: Z=3, mount=/, total=2, used=1\n"));
}

// `report` without the section headed `title`, or unchanged without one.
std::string without_section(std::string report, const std::string& title) {
  const std::string header = "\n[" + title + "]\n";
  const std::size_t begin = report.find(header);
  if (begin != std::string::npos) {
    // The erased part starts with the blank line before the header and stops at the blank line
    // before the next one, so the sections around it still join cleanly. If this is the last
    // section, find returns npos, and npos - begin is more than what is left, so erase removes
    // everything to the end.
    report.erase(begin, report.find("\n[", begin + header.size()) - begin);
  }
  return report;
}

// The worked example with a tree: a deep data deployment, a home whose
// Downloads holds a large ISO, and an empty root.
ScanResult tree_example() {
  Result<ScanResult> result = parse_scan_result(testing::read_test_data("report/tree_report.json"));
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. After a failed parse the caller gets an empty result, and its own ASSERT on the tree
  // stops the test.
  EXPECT_TRUE(result.ok()) << result.error().message;
  return result.ok() ? std::move(result).value() : ScanResult{};
}

TEST(RenderReport, TreeSectionInBothLanguages) {
  const ScanResult example = tree_example();
  ASSERT_TRUE(example.tree.has_value());
  testing::expect_golden(render(example, ReportLanguage::english), "report/tree_report_en.txt");
  testing::expect_golden(render(example, ReportLanguage::chinese), "report/tree_report_zh.txt");
  // Apart from its own section, the report is the one without a tree.
  ScanResult without = example;
  without.tree.reset();
  // Apart from its own section and the answer and advice a tree brings.
  std::string english = render(example, ReportLanguage::english);
  const std::string header = "\n[largest at any depth]\n";
  const std::size_t begin = english.find(header);
  // Unlike without_section(), which accepts a missing header, this insists that the tree section
  // exists. It must be fatal, since erase throws when it is given npos as its start.
  ASSERT_NE(begin, std::string::npos);
  english.erase(begin, english.find("\n[", begin + header.size()) - begin);
  english = without_section(without_section(english, "the answer"), "what may safely be done");
  EXPECT_EQ(english, render(without, ReportLanguage::english));
}

// The worked example with gap_explained: the root file system with every
// part, and /boot with the parts that could not be checked and an overcount.
TEST(RenderReport, GapSectionInBothLanguages) {
  Result<ScanResult> example = parse_scan_result(testing::read_test_data("report/gap_report.json"));
  ASSERT_TRUE(example.ok()) << example.error().message;
  ASSERT_TRUE(example->gap_explained.has_value());
  const std::string english = render(*example, ReportLanguage::english);
  const std::string chinese = render(*example, ReportLanguage::chinese);
  testing::expect_golden(english, "report/gap_report_en.txt");
  testing::expect_golden(chinese, "report/gap_report_zh.txt");
  // Apart from its own section, the report is the one without the member.
  ScanResult without = *example;
  // Clears the member in a copy, so that the two reports compared below differ in this one input.
  without.gap_explained.reset();
  std::string trimmed = english;
  const std::string header = "\n[where the rest of the used space is]\n";
  const std::size_t begin = trimmed.find(header);
  ASSERT_NE(begin, std::string::npos);
  trimmed.erase(begin, trimmed.find("\n[", begin + header.size()) - begin);
  trimmed = without_section(without_section(trimmed, "the answer"), "what may safely be done");
  // Sections are cut from the left side alone. The comparison therefore also requires that the
  // report without gap_explained has neither the answer nor the advice section, and that the other
  // sections are the same to the byte.
  EXPECT_EQ(trimmed, render(without, ReportLanguage::english));
}

// The tree section of `result` with `depth` levels, without its header.
std::string tree_lines(const ScanResult& result, std::size_t depth,
                       ReportLanguage language = ReportLanguage::english) {
  // The section title differs by language, so a new language needs its title here; otherwise
  // section() returns its marker text.
  return section(render_report(result, language, no_store(), depth),
                 language == ReportLanguage::english ? "largest at any depth" : "各层级最大占用");
}

TEST(RenderReport, TreeDepthCountsLevelsBelowEachRoot) {
  ScanResult result;
  // The cut appears in the note line as 1.00 MiB, but the renderer does not filter by it: the
  // entries below are a few bytes in size and are listed all the same.
  result.meta["tree_min_mib"] = 1;
  // Each level holds a directory and a large file.
  TreeDir level3{"c", 3, 3, 1, {}, {{"f3", 1, 1}}};
  TreeDir level2{"b", 6, 6, 3, {level3}, {{"f2", 2, 2}}};
  TreeDir level1{"a", 9, 9, 5, {level2}, {{"f1", 3, 3}}};
  result.tree = std::vector<TreeDir>{{"/r", 12, 12, 7, {level1}, {}}};
  // Depth 0 leaves the root alone, yet its line still counts the 7 files beneath it. Shares at
  // deeper levels are taken from the root and not from the parent: b has 6 of the 12 bytes of /r,
  // so it reads 50.0%, though it fills two thirds of a.
  EXPECT_EQ(tree_lines(result, 0),
            "directories and files of at least 1.00 MiB, down to 0 levels below each root\n"
            "- /r: 12 B (100.0%), 7 files\n");
  EXPECT_EQ(tree_lines(result, 1),
            "directories and files of at least 1.00 MiB, down to 1 level below each root\n"
            "- /r: 12 B (100.0%), 7 files\n"
            "  - a: 9 B (75.0%), 5 files\n");
  const std::string all =
      "- /r: 12 B (100.0%), 7 files\n"
      "  - a: 9 B (75.0%), 5 files\n"
      "    - b: 6 B (50.0%), 3 files\n"
      "      - c: 3 B (25.0%), 1 file\n"
      "        - f3: 1 B (8.3%)\n"
      "      - f2: 2 B (16.7%)\n"
      "    - f1: 3 B (25.0%)\n";
  // f3 is the deepest entry: a is level 1, b level 2, c level 3 and f3 level 4. Depth 4 is thus
  // the smallest that shows the whole tree.
  EXPECT_EQ(tree_lines(result, 4),
            "directories and files of at least 1.00 MiB, down to 4 levels below each root\n" + all);
  // The largest possible depth must give the same rows, so counting levels must not wrap around.
  // The note line is cut off because it names the depth and would differ.
  EXPECT_EQ(tree_lines(result, SIZE_MAX).substr(tree_lines(result, SIZE_MAX).find('\n') + 1), all);
}

// Directories and files are merged into one list by size, so the directory z with 10 bytes comes
// after the file a with 20. b and y tie at 30 bytes and come out in name order. The children add
// up to 90 of the 100 bytes, and no row is printed for the rest. File rows carry no file count.
TEST(RenderReport, TreeChildrenMixDirectoriesAndFilesLargestFirst) {
  ScanResult result;
  result.meta["tree_min_mib"] = 1;
  result.tree = std::vector<TreeDir>{{"/r",
                                      100,
                                      100,
                                      9,
                                      {{"b", 30, 30, 3, {}, {}}, {"z", 10, 10, 1, {}, {}}},
                                      {{"y", 30, 30}, {"a", 20, 20}}}};
  EXPECT_THAT(tree_lines(result, 1), ::testing::EndsWith("- /r: 100 B (100.0%), 9 files\n"
                                                         "  - b: 30 B (30.0%), 3 files\n"
                                                         "  - y: 30 B (30.0%)\n"
                                                         "  - a: 20 B (20.0%)\n"
                                                         "  - z: 10 B (10.0%), 1 file\n"));
}

TEST(RenderReport, TreeSectionEdgeCases) {
  ScanResult result;
  // A tree without roots shows the placeholder; without a known cut the
  // note names the depth only.
  result.tree = std::vector<TreeDir>{};
  EXPECT_EQ(tree_lines(result, 4), "down to 4 levels below each root\n- no data\n");
  EXPECT_EQ(tree_lines(result, 2, ReportLanguage::chinese), "每个根目录向下最多 2 层\n- 无数据\n");
  // A root of 0 bytes is counted, not listed; a child of "/" shows its name.
  result.tree = std::vector<TreeDir>{{"/", 0, 0, 0, {}, {}}};
  EXPECT_THAT(tree_lines(result, 4), ::testing::EndsWith("below each root\n- 1 empty root\n"));
  result.tree = std::vector<TreeDir>{{"/", 4, 4, 1, {{"etc", 4, 4, 1, {}, {}}}, {}}};
  EXPECT_THAT(
      tree_lines(result, 4, ReportLanguage::chinese),
      ::testing::EndsWith("- /: 4 B (100.0%), 1 个文件\n  - etc: 4 B (100.0%), 1 个文件\n"));
}

// The rules a person reads the tree by: roots largest first (then by path),
// the empty ones counted on one last line, entries by name under their
// parent, and deployment names shortened wherever they stand.
TEST(RenderReport, TreeSectionOrderFoldIndentAndShortening) {
  // A deployment name is 64 lowercase hex digits, a dot and a number. The report keeps the first
  // 12 digits and the number, so 64 times e followed by .3 becomes eeeeeeeeeeee.3. The cases with
  // 63 digits or with capital letters fall just outside that form and must be printed whole.
  const std::string deployment(64, 'e');
  const std::string other_hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    const char* what;
    std::vector<TreeDir> roots;
    ReportLanguage language;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {"roots largest first, ties by path",
       {{"/small", 4096, 4096, 1, {}, {}},
        {"/big", 8192, 8192, 2, {}, {}},
        {"/also-small", 4096, 4096, 1, {}, {}}},
       ReportLanguage::english,
       "- /big: 8.00 KiB (100.0%), 2 files\n"
       "- /also-small: 4.00 KiB (100.0%), 1 file\n"
       "- /small: 4.00 KiB (100.0%), 1 file\n"},
      {"empty roots folded into one last line",
       {{"/e1", 0, 0, 0, {}, {}}, {"/full", 10, 10, 1, {}, {}}, {"/e2", 0, 0, 0, {}, {}}},
       ReportLanguage::english,
       "- /full: 10 B (100.0%), 1 file\n- 2 empty roots\n"},
      {"empty roots in Chinese",
       {{"/e1", 0, 0, 0, {}, {}}, {"/e2", 0, 0, 0, {}, {}}, {"/e3", 0, 0, 0, {}, {}}},
       ReportLanguage::chinese,
       "- 3 个空根目录\n"},
      {"names indented under their parent",
       {{"/srv",
         10,
         10,
         2,
         {{"www", 10, 10, 2, {{"site", 6, 6, 1, {}, {}}}, {{"big.log", 4, 4}}}},
         {}}},
       ReportLanguage::english,
       "- /srv: 10 B (100.0%), 2 files\n"
       "  - www: 10 B (100.0%), 2 files\n"
       "    - site: 6 B (60.0%), 1 file\n"
       "    - big.log: 4 B (40.0%)\n"},
      {"deployments shortened in a root and below it",
       {{"/persistent/ostree/data/" + deployment + ".3",
         10,
         10,
         1,
         {{other_hex + ".12", 10, 10, 1, {}, {}}},
         {}}},
       ReportLanguage::english,
       "- /persistent/ostree/data/eeeeeeeeeeee.3: 10 B (100.0%), 1 file\n"
       "  - 0123456789ab.12: 10 B (100.0%), 1 file\n"},
      {"names that only look like deployments stay whole",
       {{"/d",
         10,
         10,
         1,
         {{std::string(63, 'a') + ".1", 6, 6, 1, {}, {}}},
         {{std::string(64, 'A') + ".1", 4, 4}}}},
       ReportLanguage::english,
       "- /d: 10 B (100.0%), 1 file\n"
       "  - " +
           std::string(63, 'a') +
           ".1: 6 B (60.0%), 1 file\n"
           "  - " +
           std::string(64, 'A') + ".1: 4 B (40.0%)\n"},
      {"ties below a root by full name, shown short",
       {{"/d",
         10,
         10,
         2,
         {{"f" + deployment.substr(1) + ".1", 5, 5, 1, {}, {}},
          {deployment + ".1", 5, 5, 1, {}, {}}},
         {}}},
       ReportLanguage::chinese,
       "- /d: 10 B (100.0%), 2 个文件\n"
       "  - eeeeeeeeeeee.1: 5 B (50.0%), 1 个文件\n"
       "  - feeeeeeeeeee.1: 5 B (50.0%), 1 个文件\n"},
  };
  for (const Case& c : cases) {
    ScanResult result;
    result.tree = c.roots;
    const std::string lines = tree_lines(result, 4, c.language);
    // Drops the note line and compares the rows. If the section is missing, the marker text has no
    // newline, npos + 1 wraps to 0, and the whole marker shows up in the failure message.
    EXPECT_EQ(lines.substr(lines.find('\n') + 1), c.lines) << c.what;
  }
}

}  // namespace
}  // namespace koru

namespace koru {
namespace {

// A document whose every name is `name`: mounts, devices, file systems,
// directories, tree entries, recommendations and their evidence.
ScanResult document_named(const std::string& name) {
  ScanResult result = worked_example();
  result.timestamp = name;
  result.partitions[0].mount = "/" + name;
  result.partitions[0].device = name;
  result.partitions[0].fstype = name;
  result.top_dirs[1].path = "/home/" + name;
  result.top_dirs[1].mount = "/" + name;
  result.other_top_dirs = {{"/srv/" + name, Category::other, name, 1024, 1024}};
  result.recommendations[0].title = name;
  result.recommendations[0].message = "check " + name;
  result.recommendations[0].evidence["mount"] = name;
  // The directory and the file inside it share one name and one size. 3145728 of the 4194304 bytes
  // of /home is 3.00 MiB and 75.0%, so the tests tell the two rows apart by their indent and by
  // the file count of the directory.
  TreeDir child{name, 3145728, 3145728, 1, {}, {{name, 3145728, 3145728}}};
  result.tree = std::vector<TreeDir>{{"/home", 4194304, 4194304, 2, {child}, {}}};
  return result;
}

TEST(RenderReport, HostileNamesReachTheTerminalOnlyAsEscapes) {
  for (const koru::testing::HostileName& name : koru::testing::hostile_names_with_cjk()) {
    const ScanResult result = document_named(std::string(name.bytes));
    for (const ReportLanguage language : {ReportLanguage::english, ReportLanguage::chinese}) {
      const std::string text = render(result, language);
      // This looks at the report as a whole. The lines searched for below add the other half: the
      // name must still be there as its escapes, so a renderer that simply dropped it would fail.
      EXPECT_EQ(koru::testing::terminal_output_problem(text), "") << name.shown;
      // Every name is shown as its escapes and keeps its line: the tree's
      // file sits two levels in, under its directory of the same name.
      const std::string shown(name.shown);
      // The pieces stop before the first translated word, for example after the file count, so the
      // same ones serve both languages. Those that open with a newline also prove that the name
      // before them did not break its line.
      for (const std::string& line :
           {"\n- /" + shown + " (" + shown + ", " + shown + "): ", "\n- #2 /home/" + shown + " | ",
            "\n- #1 /srv/" + shown + " | ", "\n  - " + shown + ": 3.00 MiB (75.0%), 1 ",
            "\n    - " + shown + ": 3.00 MiB (75.0%)\n", "mount=" + shown + ", total="}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
      }
    }
  }
}

// The gap's section names mount points, deleted files and the commands that
// hold them: a process names itself, so its command is as hostile as a path.
TEST(RenderReport, HostileNamesInTheGapSectionReachTheTerminalOnlyAsEscapes) {
  for (const koru::testing::HostileName& name : koru::testing::hostile_names_with_cjk()) {
    const std::string bytes(name.bytes);
    ScanResult result = document_named(bytes);
    GapExplained gap;
    // The same mount that document_named() gives partitions[0], so the gap refers to a partition
    // that the report lists.
    gap.mount = "/" + bytes;
    gap.dev_id = "8:1";
    gap.used = 1 << 30;
    gap.walked = 1 << 29;
    gap.under_mount_points_checked = true;
    gap.under_mount_points = 1 << 20;
    gap.hidden_places = {{"/mnt/" + bytes, 1 << 20, 1 << 20, 1}};
    gap.deleted_open_checked = true;
    gap.deleted_open = 1 << 21;
    gap.deleted_files = {{"/var/log/" + bytes, 1 << 21, 1 << 21, {{42, bytes, 0}}}};
    // Derived from the other figures so that the parts add up to the used size: 1024 MiB less 512
    // walked, 1 under mount points and 2 in deleted files leaves 509 MiB.
    gap.unexplained = gap.used - gap.walked - gap.under_mount_points - gap.deleted_open;
    result.gap_explained = std::vector<GapExplained>{gap};
    for (const ReportLanguage language : {ReportLanguage::english, ReportLanguage::chinese}) {
      const std::string text = render(result, language);
      EXPECT_EQ(koru::testing::terminal_output_problem(text), "") << name.shown;
      const std::string shown(name.shown);
      // The two paths are looked up as text. The command of process 42 is not, so for that name
      // the check by terminal_output_problem() is what counts.
      for (const std::string& part : {"/mnt/" + shown + ": ", "/var/log/" + shown + ": "}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
      }
    }
  }
}

TEST(RenderHtmlReport, HostileNamesShowAsEscapesInIsolatedElements) {
  for (const koru::testing::HostileName& name : koru::testing::hostile_names_with_cjk()) {
    const std::string html =
        render_html_report(document_named(std::string(name.bytes)), ReportLanguage::english);
    // Steps by decoded character and not by byte, because most of the code points below take
    // several bytes in UTF-8. An invalid sequence ends the test before its length is used to move
    // on.
    for (std::size_t i = 0; i < html.size();) {
      const Utf8Char c = decode_utf8(std::string_view(html).substr(i));
      ASSERT_TRUE(c.valid) << name.shown;
      // The set covers direction embeddings, overrides, isolates and marks, zero-width characters,
      // the word joiner, the byte order mark, the line and paragraph separators, and the control
      // characters. Newline is exempt because the page itself is written in lines; a tab is not,
      // so the page may not contain one.
      const bool hidden = (c.code >= 0x202A && c.code <= 0x202E) ||
                          (c.code >= 0x2066 && c.code <= 0x2069) || c.code == 0x061C ||
                          (c.code >= 0x200B && c.code <= 0x200F) || c.code == 0x2060 ||
                          c.code == 0xFEFF || c.code == 0x2028 || c.code == 0x2029 ||
                          (c.code < 0x20 && c.code != '\n') || (c.code >= 0x7F && c.code <= 0x9F);
      EXPECT_FALSE(hidden) << name.shown << ": U+" << std::hex << static_cast<unsigned>(c.code);
      i += c.length;
    }
    // What reorders or hides text is shown as its escape, in an isolated element.
    if (name.shown.find("\\u2") != std::string_view::npos ||
        name.shown.find("\\u061c") != std::string_view::npos) {
      // The path is the one document_named() gives top_dirs[1]. The match includes both tags, so
      // the element must hold the path and nothing else.
      EXPECT_NE(html.find("<span class=\"path\">/home/" + std::string(name.shown) + "</span>"),
                std::string::npos)
          << name.shown;
    }
  }
}

}  // namespace
}  // namespace koru

namespace koru {
namespace {

// A home 94.5% full: a VM image, a browser cache, an ISO, the Trash and a
// large node_modules, beside a data deployment.
TEST(RenderReport, TheAnswerNamesTheCulpritsOnTheFirstScreen) {
  Result<ScanResult> example =
      parse_scan_result(testing::read_test_data("report/answer_report.json"));
  ASSERT_TRUE(example.ok()) << example.error().message;
  const std::string english = render(*example, ReportLanguage::english);
  const std::string chinese = render(*example, ReportLanguage::chinese);
  testing::expect_golden(english, "report/answer_report_en.txt");
  testing::expect_golden(chinese, "report/answer_report_zh.txt");
  // The answer uses full-width punctuation in Chinese, so the expected pieces are written out for
  // each language.
  const struct {
    const std::string* report;
    std::vector<std::string> wanted;
  } cases[] = {
      {&english,
       {"fullest partition: /home, 94.5% used, 56.00 KiB available",
        "/home/mei/.local/share/gnome-boxes/images/win11.qcow2: 3.00 GiB (50.0%)",
        "/home/mei/.cache/chromium: 1.00 GiB", "debian-12.5.0-amd64-DVD-1.iso: 620.00 MiB",
        "/home/mei/.local/share/Trash: frees 300.00 MiB"}},
      {&chinese,
       {"最满的分区：/home，94.5% 已用，56.00 KiB 可用",
        "/home/mei/.local/share/gnome-boxes/images/win11.qcow2：3.00 GiB (50.0%)",
        "/home/mei/.cache/chromium：", "debian-12.5.0-amd64-DVD-1.iso：620.00 MiB",
        "/home/mei/.local/share/Trash：可释放 300.00 MiB"}},
  };
  for (const auto& c : cases) {
    std::size_t end = 0;
    for (int line = 0; line < 24 && end != std::string::npos; ++line) {
      // After n rounds, end is the position of the nth newline, so 24 rounds select the first 24
      // lines. A shorter report sets end to npos; the loop condition stops there, before end + 1
      // could wrap to 0 and start over, and substr then takes the whole report.
      end = c.report->find('\n', end == 0 ? 0 : end + 1);
    }
    const std::string first_screen = c.report->substr(0, end);
    for (const std::string& wanted : c.wanted) {
      EXPECT_NE(first_screen.find(wanted), std::string::npos) << wanted << "\n" << first_screen;
    }
  }
}

}  // namespace
}  // namespace koru

namespace koru {
namespace {

// Names in the answer and the advice reach the terminal through its escaper:
// a place and a holder carrying escape sequences come out inert.
TEST(RenderReport, TheAnswerAndAdviceShowNamesSafely) {
  ScanResult result;
  result.timestamp = "2026-03-02T10:15:30+08:00";
  // With 90 of 100 MiB used this is the only partition, and the gap below names the same mount.
  result.partitions = {
      {"/", "/dev/vda3", "ext4", 100 * 1048576, 90 * 1048576, 10 * 1048576, "", "", false}};
  GapExplained gap;
  gap.mount = "/";
  // These are working terminal sequences: ESC ]0; up to the BEL byte sets the window title, and
  // ESC [2J clears the screen. The ESC [31m in the hidden place below switches the text to red. A
  // hex escape in a literal goes on as long as hex digits follow, so mind the character after it
  // when changing these names.
  gap.deleted_files = {
      {"/var/log/\x1b]0;owned\x07.log", 5 * 1048576, 5 * 1048576, {{41, "\x1b[2Jwiper", 0}}}};
  gap.hidden_places = {{"/mnt/\x1b[31mred", 3 * 1048576, 3 * 1048576, 1}};
  result.gap_explained = std::vector<GapExplained>{gap};
  for (const ReportLanguage language : {ReportLanguage::english, ReportLanguage::chinese}) {
    const std::string report = render(result, language);
    EXPECT_EQ(report.find('\x1b'), std::string::npos) << report;
    EXPECT_EQ(report.find('\x07'), std::string::npos) << report;
    // Guards against passing by leaving the holder out: the readable part of its command and its
    // pid must still appear, in the same form in both languages.
    EXPECT_NE(report.find("wiper (pid 41)"), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace koru
