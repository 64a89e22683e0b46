/*
 * Feeds hand-made `ScanResult` documents to `build_recommendations` and compares the advice that
 * comes back. No files or mounts are touched: byte counts, partitions and top dirs are set
 * directly, so a test can place a value exactly on a limit or one step below it. The fixture's
 * `build` passes pending-clean flags with a count of 0, which keeps that rule silent, and the
 * tests that need the rule call `build_recommendations` themselves. The deny guard comes back even
 * when nothing is found, so a result of size 1 stands for no finding, and size 2 for one finding
 * followed by the guard.
 */
#include "scanner/recommendations.h"

#include <gtest/gtest.h>

namespace koru {
namespace {

using Evidence = std::map<std::string, std::string>;

// Compared as a whole value, evidence included, so a change to the wording or the paths of the
// guard has to be made here as well.
const Recommendation kDenyGuard = {
    "deny",
    "do not delete active deploy data manually",
    "avoid direct deletes under /persistent/ostree/data and /persistent/overlay/data",
    {{"path1", "/persistent/ostree/data"}, {"path2", "/persistent/overlay/data"}}};

// Gives a document with a zero row for each category and no partitions, in which only the two byte
// counts passed in can be non-zero. A test therefore sees no advice from categories it did not
// set.
ScanResult document_with(std::uint64_t mod_layer = 0, std::uint64_t other = 0) {
  ScanResult document;
  for (const Category category : kAllCategories) {
    document.categories.push_back(CategoryUsage{category, 0, 0});
  }
  // Indexing by `category_index` is right only while `kAllCategories` lists the categories in
  // index order, since the loop above pushes the rows in that order.
  document.categories[category_index(Category::mod_layer)].physical_bytes = mod_layer;
  document.categories[category_index(Category::other)].physical_bytes = other;
  return document;
}

// Sets the four fields these tests pass in and leaves the rest at their defaults. Nothing is
// checked, so a table row may use odd pairs such as 5 used of 0 total.
PartitionUsage partition(std::string mount, std::string dev_id, std::uint64_t used,
                         std::uint64_t total) {
  PartitionUsage p;
  p.mount = std::move(mount);
  p.dev_id = std::move(dev_id);
  p.used = used;
  p.total = total;
  return p;
}

class RecommendationsTest : public ::testing::Test {
 protected:
  // Builds the rules with no pending-clean marker found.
  std::vector<Recommendation> build(const ScanResult& document, std::int32_t threshold_mib = 200,
                                    ScanMode mode = ScanMode::full) {
    // The count of 0 silences the pending-clean rule, not the odd path: a later test passes a real
    // data path with count 0 and also gets no advice.
    return build_recommendations(document, threshold_mib, mode, PendingCleanFlags{"/missing", 0});
  }
};

TEST_F(RecommendationsTest, NoFindingsGiveOnlyTheDenyGuard) {
  EXPECT_EQ(build(document_with()), std::vector<Recommendation>{kDenyGuard});

  // This document has no category rows at all, so the rules must cope with a missing row and not
  // just with a zero one. Its partition is 10 % full, too little for a warning.
  ScanResult no_categories;
  no_categories.partitions = {partition("/", "8:1", 10, 100)};
  EXPECT_EQ(build(no_categories), std::vector<Recommendation>{kDenyGuard});
}

TEST_F(RecommendationsTest, ModLayerThresholdIsInclusive) {
  // 200 MiB is 200 * 1048576 = 209715200 bytes, so this usage equals the default threshold exactly
  // and must already be reported.
  const auto at = build(document_with(209715200));
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[0],
            (Recommendation{
                "safe",
                "mod layer usage is high",
                "consider running the official auto-refresh flow then rebooting",
                {{"category", "mod_layer"}, {"bytes", "209715200"}, {"threshold", "209715200"}}}));
  EXPECT_EQ(at[1], kDenyGuard);

  // One byte less leaves the guard alone.
  EXPECT_EQ(build(document_with(209715199)).size(), 1u);

  // The product needs 64 bits.
  const auto large = build(document_with(4096ull * 1048576), 4096);
  // 4096 * 1048576 is 4294967296, one more than the largest unsigned 32-bit value.
  ASSERT_EQ(large.size(), 2u);
  EXPECT_EQ(large[0].evidence.at("threshold"), "4294967296");
  // A product cut to 32 bits would be 0, and then this usage, one byte under the real threshold,
  // would be reported too.
  EXPECT_EQ(build(document_with(4096ull * 1048576 - 1), 4096).size(), 1u);
}

// `/boot` is warned about from 85 % (85 of 100 yes, 84 no), the other mounts from 90 % (9 of 10
// yes, 89 of 100 no). `/boot/efi` follows the general rule, so the `/boot` rule needs the exact
// mount and not a prefix. `/boot` at 95 % gets its own advice and not the critical one on top. A
// total of 0 gives no advice, whatever is used, as there is no ratio to form.
TEST_F(RecommendationsTest, PartitionUsageTable) {
  struct Case {
    PartitionUsage partition;
    const char* title;  // nullptr: no advice
  };
  // The table rows store these two pointers, which lets the message check below tell the cases
  // apart with a plain pointer comparison, `c.title == boot`. A row with its own string literal
  // might not compare equal there.
  const char* boot = "/boot usage is high";
  const char* critical = "partition usage is critically high";
  const Case cases[] = {
      {partition("/boot", "8:1", 86, 100), boot},
      {partition("/boot", "8:1", 95, 100), boot},
      {partition("/boot", "8:1", 85, 100), boot},
      {partition("/boot", "8:1", 84, 100), nullptr},
      {partition("/boot/efi", "8:2", 9, 10), critical},
      {partition("/boot/efi", "8:2", 89, 100), nullptr},
      {partition("/", "8:3", 100, 100), critical},
      {partition("/persistent", "8:4", 5, 0), nullptr},
      {partition("/persistent", "8:4", 0, 0), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.partition.mount + " " + std::to_string(c.partition.used) + "/" +
                 std::to_string(c.partition.total));
    ScanResult document = document_with();
    document.partitions = {c.partition};
    const auto recommendations = build(document);
    if (c.title == nullptr) {
      EXPECT_EQ(recommendations.size(), 1u);
      continue;
    }
    ASSERT_EQ(recommendations.size(), 2u);
    EXPECT_EQ(recommendations[0].level, "confirm");
    EXPECT_EQ(recommendations[0].title, c.title);
    EXPECT_EQ(recommendations[0].message,
              c.title == boot ? "check old kernels and deploy artifacts in boot"
                              : "prioritize top dirs cleanup and leave rollback headroom");
    // The whole map is compared, so an extra evidence key fails the test just as a missing one
    // does.
    EXPECT_EQ(recommendations[0].evidence,
              (Evidence{{"mount", c.partition.mount},
                        {"used", std::to_string(c.partition.used)},
                        {"total", std::to_string(c.partition.total)}}));
  }
}

TEST_F(RecommendationsTest, PendingCleanFlagsAreReportedWithTheirCount) {
  const std::string data = "/persistent/ostree/data";
  const auto found =
      build_recommendations(document_with(), 200, ScanMode::full, PendingCleanFlags{data, 1});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (Recommendation{"confirm",
                                      "pending clean flags detected",
                                      "finish an official cleanup flow then scan again",
                                      {{"path", data}, {"count", "1"}}}));

  const auto three =
      build_recommendations(document_with(), 200, ScanMode::full, PendingCleanFlags{data, 3});
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(three[0].evidence.at("count"), "3");

  // The same path with a count of 0 is silent, so the count decides and not the path.
  EXPECT_EQ(build_recommendations(document_with(), 200, ScanMode::full, PendingCleanFlags{data, 0})
                .size(),
            1u);
}

TEST_F(RecommendationsTest, OtherCategoryAgainstDeduplicatedUsed) {
  ScanResult document = document_with(0, 1000);
  document.partitions = {partition("/", "8:1", 2000, 1u << 20),
                         partition("/persistent", "8:1", 3000, 1u << 20)};
  // Both partitions are on device 8:1, so its used space counts once, with the largest value,
  // 3000. 1000 is exactly a third of that and is not reported. Adding up to 5000 would hide the
  // next case, and taking 2000 would report this one.
  EXPECT_EQ(build(document).size(), 1u);

  // 1001 of 3000 is just over a third, the smallest whole number that is reported.
  document.categories[category_index(Category::other)].physical_bytes = 1001;
  const auto bare = build(document);
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(bare[0], (Recommendation{"confirm",
                                     "other category is too large",
                                     "review other top dirs to find uncategorized storage hotspots",
                                     {{"category", "other"}, {"bytes", "1001"}}}));

  // With top dirs present, the evidence gains the path and bytes of the first entry, here the
  // largest. The list is given largest first.
  document.other_top_dirs = {TopDir{"/persistent/srv", Category::other, "/persistent", 700, 1},
                             TopDir{"/persistent/opt", Category::other, "/persistent", 300, 1}};
  const auto with_dirs = build(document);
  ASSERT_EQ(with_dirs.size(), 2u);
  EXPECT_EQ(with_dirs[0].evidence, (Evidence{{"category", "other"},
                                             {"bytes", "1001"},
                                             {"top_path", "/persistent/srv"},
                                             {"top_bytes", "700"}}));

  // Distinct devices add up: 3000 + 3000 makes 1001 too small.
  document.partitions[0].dev_id = "8:9";
  // The used space is now 3000 + 3000 = 6000, a third of which is 2000, well above 1001.
  document.partitions[0].used = 3000;
  EXPECT_EQ(build(document).size(), 1u);

  // Nothing used means no finding, however large `other` is.
  ScanResult unused = document_with(0, 5);
  // A used sum of 0 leaves nothing to compare with, so 5 bytes of `other` must not count as more
  // than a third of it.
  unused.partitions = {partition("/", "8:1", 0, 100)};
  EXPECT_EQ(build(unused).size(), 1u);
}

// The gap is measured against the used space of its own mount, 1000 here: full mode reports from
// 45 % (450 yes, 449 no), immutable mode from 20 % (200 yes, 199 no). Against both partitions
// together, 450 of 2000 would be only 22.5 %.
TEST_F(RecommendationsTest, UnattributedGapRatioDependsOnMode) {
  struct Case {
    std::uint64_t gap;
    ScanMode mode;
    const char* title;  // nullptr: no advice
  };
  const Case cases[] = {
      {250, ScanMode::immutable, "immutable mode found large non-immutable usage"},
      {200, ScanMode::immutable, "immutable mode found large non-immutable usage"},
      {199, ScanMode::immutable, nullptr},
      {250, ScanMode::full, nullptr},
      {449, ScanMode::full, nullptr},
      {450, ScanMode::full, "unattributed usage is high"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gap) + (c.mode == ScanMode::full ? " full" : " immutable"));
    // The `other` row stays at 0 although a gap entry is added below, which keeps the rule for a
    // large `other` category out of this test.
    ScanResult document = document_with();
    document.partitions = {partition("/", "8:1", 1000, 1u << 20),
                           partition("/persistent", "8:2", 1000, 1u << 20)};
    document.other_top_dirs = {
        TopDir{"/persistent/<unattributed-used-gap>", Category::other, "/persistent", c.gap, 0}};
    const auto recommendations = build(document, 200, c.mode);
    if (c.title == nullptr) {
      EXPECT_EQ(recommendations.size(), 1u);
      continue;
    }
    ASSERT_EQ(recommendations.size(), 2u);
    EXPECT_EQ(recommendations[0].level, "confirm");
    EXPECT_EQ(recommendations[0].title, c.title);
    EXPECT_EQ(recommendations[0].message,
              c.mode == ScanMode::full
                  ? "use top dirs and mount mapping to locate hidden storage consumers"
                  : "this usually means user data or extra mounts dominate storage");
    EXPECT_EQ(recommendations[0].evidence,
              (Evidence{{"mount", "/persistent"},
                        {"path", "/persistent/<unattributed-used-gap>"},
                        {"gap_bytes", std::to_string(c.gap)},
                        {"used", "1000"}}));
  }
}

TEST_F(RecommendationsTest, UnattributedGapSkipsUnmatchedEntries) {
  ScanResult document = document_with();
  // With 100 bytes used on `/home`, an entry of 90 would be a 90 % gap there, far over the limit.
  // `/home/big` is thus held back only by its name, and the two other entries by their mounts.
  document.partitions = {partition("/", "8:1", 0, 100), partition("/home", "8:2", 100, 1000)};
  document.other_top_dirs = {
      TopDir{"/<unattributed-used-gap>", Category::other, "/", 90, 0},         // used 0
      TopDir{"/srv/<unattributed-used-gap>", Category::other, "/srv", 90, 0},  // unknown mount
      TopDir{"/home/big", Category::other, "/home", 90, 0},                    // not a gap
  };
  EXPECT_EQ(build(document), std::vector<Recommendation>{kDenyGuard});
}

TEST_F(RecommendationsTest, RulesKeepTheirOrder) {
  // The numbers make all the rules speak at once. The mod layer has 314572800 bytes against a
  // threshold of 209715200, and `other` has 900 of 950 + 90 + 990 = 2030 used, more than a third.
  // The gaps are 600 of 990 and 500 of 950.
  ScanResult document = document_with(300u << 20, 900);
  document.partitions = {partition("/", "8:1", 950, 1000), partition("/boot", "8:2", 90, 100),
                         partition("/home", "8:3", 990, 1000)};
  // `/home` is listed before `/` on purpose: the gap advice follows the order of this list, while
  // the partition advice follows the order of `partitions`.
  document.other_top_dirs = {
      TopDir{"/home/<unattributed-used-gap>", Category::other, "/home", 600, 0},
      TopDir{"/<unattributed-used-gap>", Category::other, "/", 500, 0}};

  std::vector<std::string> titles;
  for (const Recommendation& r :
       build_recommendations(document, 200, ScanMode::full, PendingCleanFlags{"/data", 1})) {
    // Advice without a mount in its evidence ends in a bare space, which is why several expected
    // texts below do too.
    titles.push_back(r.title + " " + (r.evidence.contains("mount") ? r.evidence.at("mount") : ""));
  }
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "mod layer usage is high ",
                        "partition usage is critically high /",
                        "/boot usage is high /boot",
                        "partition usage is critically high /home",
                        "pending clean flags detected ",
                        "other category is too large ",
                        "unattributed usage is high /home",
                        "unattributed usage is high /",
                        "do not delete active deploy data manually ",
                    }));
}

}  // namespace
}  // namespace koru
