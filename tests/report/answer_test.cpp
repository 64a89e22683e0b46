#include "report/answer.h"

#include <gtest/gtest.h>

#include "report/report_content.h"

namespace koru {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

TreeDir dir(std::string name, std::uint64_t bytes, std::vector<TreeDir> dirs = {},
            std::vector<TreeFile> files = {}) {
  return TreeDir{std::move(name), bytes, bytes, 1, std::move(dirs), std::move(files)};
}

std::vector<std::string> paths(const std::vector<AnswerPlace>& places) {
  std::vector<std::string> out;
  for (const AnswerPlace& place : places) {
    out.push_back(place.path + " " + place.partition_share);
  }
  return out;
}

// A parent goes once what is listed below it explains 90% of it: at the
// bound it goes, just below it stays; at most seven places, the gap's too.
TEST(AnswerPlaces, PlacesReplaceTheParentsTheyExplain) {
  ScanResult result;
  result.tree = std::vector<TreeDir>{
      // 90 of 100 in one child: the parent is not listed.
      dir("/a", 100 * kMiB, {dir("ninety", 90 * kMiB), dir("rest", 10 * kMiB)}),
      // 89 + 0 of 100 with the rest below the cut: the parent stays.
      dir("/b", 100 * kMiB, {dir("eighty-nine", 89 * kMiB)}),
      // Two children together explain 95%: the parent goes once both are listed.
      dir("/c", 80 * kMiB, {dir("x", 40 * kMiB), dir("y", 36 * kMiB)}),
  };
  GapExplained gap;
  gap.deleted_files = {{"/var/log/held.log", 38 * kMiB, 38 * kMiB, {{7, "writer", 0}}}};
  result.gap_explained = std::vector<GapExplained>{gap};
  std::vector<PartitionRow> partitions(2);
  partitions[0].mount = "/";
  partitions[0].total.bytes = 1000 * kMiB;
  partitions[1].mount = "/b";
  partitions[1].total.bytes = 200 * kMiB;
  EXPECT_EQ(paths(answer_places(result, partitions)),
            (std::vector<std::string>{"/b 50.0", "/a/ninety 9.0", "/b/eighty-nine 44.5", "/c/x 4.0",
                                      "/var/log/held.log 3.8", "/c/y 3.6", "/a/rest 1.0"}));
}

TEST(AnswerPlaces, DeploymentNamesAreShortenedForAPerson) {
  const std::string hex = "3f2a" + std::string(56, '0') + "9c0d";
  const struct {
    std::string path;
    std::string shown;
  } cases[] = {
      {"/persistent/ostree/data/" + hex + ".1/checkout",
       "/persistent/ostree/data/3f2a00000000.1/checkout"},
      {"/sysroot/ostree/deploy/zenlar/deploy/" + hex + ".12",
       "/sysroot/ostree/deploy/zenlar/deploy/3f2a00000000.12"},
      // Not a deployment's: upper case, 63 digits, no serial, a letter in the serial.
      {"/d/" + std::string(64, 'A') + ".0", "/d/" + std::string(64, 'A') + ".0"},
      {"/d/" + std::string(63, 'a') + ".0", "/d/" + std::string(63, 'a') + ".0"},
      {"/d/" + hex + ".", "/d/" + hex + "."},
      {"/d/" + hex + ".1x", "/d/" + hex + ".1x"},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_deployment_path(c.path), c.shown) << c.path;
  }
}

TEST(AnswerPlaces, NoTreeNoAnswer) {
  ScanResult result;
  EXPECT_FALSE(build_answer_section(result, ReportLanguage::english, {}, std::nullopt));
  EXPECT_FALSE(build_advice_section(result, ReportLanguage::chinese));
}

// The fullest partition's line: its used share and what is left, and the
// room reserved for root that the gap of that mount, and only that one, has.
TEST(AnswerSection, FullestPartitionInBothLanguages) {
  constexpr std::uint64_t kGiB = 1024 * kMiB;
  std::vector<PartitionRow> partitions(2);
  partitions[0].mount = "/";
  partitions[0].used = {50 * kGiB, "50.00 GiB"};
  partitions[0].total = {100 * kGiB, "100.00 GiB"};
  partitions[0].used_share = "50.0";
  partitions[1].mount = "/var";
  partitions[1].used = {8 * kGiB, "8.00 GiB"};
  partitions[1].total = {10 * kGiB, "10.00 GiB"};
  partitions[1].used_share = "80.0";
  partitions[1].available = {2 * kGiB, "2.00 GiB"};
  GapExplained root;
  root.mount = "/";
  root.reserved = 5 * kGiB;
  GapExplained var = root;
  var.mount = "/var";
  var.reserved = kGiB / 2;
  const struct {
    std::vector<GapExplained> gaps;
    ReportLanguage language;
    std::string figures;
    std::string reserved;
  } cases[] = {
      {{root, var},
       ReportLanguage::english,
       "80.0% used, 2.00 GiB available",
       "512.00 MiB reserved for root"},
      {{root, var}, ReportLanguage::chinese, "80.0% 已用，2.00 GiB 可用", "512.00 MiB 保留给 root"},
      {{root}, ReportLanguage::english, "80.0% used, 2.00 GiB available", ""},
  };
  for (const auto& c : cases) {
    ScanResult result;
    result.gap_explained = c.gaps;
    const std::optional<AnswerSection> answer =
        build_answer_section(result, c.language, partitions, std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->fullest_mount, "/var");
    EXPECT_EQ(answer->fullest_figures, c.figures);
    EXPECT_EQ(answer->fullest_reserved, c.reserved);
  }
}

}  // namespace
}  // namespace koru
