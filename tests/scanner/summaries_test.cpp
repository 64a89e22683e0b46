/*
 * Checks how a finished `ScanTally` becomes the lists of the document. `backfill_unattributed_gap`
 * changes the tally in place: it finds the used space per device that no walked file explains and
 * charges it to `other` on one mount. `build_category_summaries` and `build_top_dirs` then turn
 * the tally into rows, so the gap shows up in the lists only if the backfill ran before them. The
 * helpers fill the tally by hand, without a walk.
 */
#include "scanner/summaries.h"

#include <limits>

#include <gtest/gtest.h>

namespace koru {
namespace {

// The `ull` suffix makes the products 64-bit, which sizes such as 100 GiB need.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::size_t kOther = category_index(Category::other);

// The total is simply twice the used space, since the expected values here rest on `used`, the
// device and `scoped`.
PartitionUsage partition(std::string mount, std::string dev_id, std::uint64_t used,
                         bool scoped = false) {
  PartitionUsage p;
  p.mount = std::move(mount);
  p.dev_id = std::move(dev_id);
  p.total = used * 2;
  p.used = used;
  p.scoped = scoped;
  return p;
}

// A tally with one entry per partition, as the walk sets it up.
ScanTally tally_for(const std::vector<PartitionUsage>& partitions) {
  ScanTally tally;
  for (const PartitionUsage& p : partitions) {
    tally.partition_category_totals[p.mount] = CategoryBytes{};
  }
  return tally;
}

// Adds to the overall sum and to the sum of the mount together, keeping the two tables in step as
// the backfill tests expect. It leaves `roots` and `other_dirs` alone.
void charge(ScanTally& tally, const std::string& mount, Category category, std::uint64_t physical,
            std::uint64_t logical = 0) {
  tally.category_totals[category_index(category)].add(physical, logical);
  tally.partition_category_totals[mount][category_index(category)].add(physical, logical);
}

TEST(BackfillUnattributedGap, ChargesTheGapToOtherPhysicalBytesOnly) {
  const std::vector<PartitionUsage> partitions = {partition("/persistent", "8:2", 100 * kGiB)};
  ScanTally tally = tally_for(partitions);
  charge(tally, "/persistent", Category::data_deploy, 40 * kGiB, 41 * kGiB);
  charge(tally, "/persistent", Category::home, 30 * kGiB, 7);

  const auto backfill = backfill_unattributed_gap(partitions, tally);

  // 100 - 40 - 30 = 30 GiB, which is 30 * 1073741824 = 32212254720 bytes. Only physical bytes are
  // subtracted; the logical 41 GiB and 7 bytes play no part.
  const std::map<std::string, std::uint64_t> expected = {{"/persistent", 32212254720}};
  EXPECT_EQ(backfill, expected);
  EXPECT_EQ(tally.category_totals[kOther], (ByteCounts{32212254720, 0}));
  EXPECT_EQ(tally.partition_category_totals["/persistent"][kOther], (ByteCounts{32212254720, 0}));
  EXPECT_EQ(tally.category_totals[category_index(Category::data_deploy)],
            (ByteCounts{40 * kGiB, 41 * kGiB}));

  // The gap also becomes an entry of its own in the list of other dirs, named after the mount,
  // with no logical bytes.
  const TopDirLists lists = build_top_dirs(tally, 10);
  ASSERT_EQ(lists.other_top_dirs.size(), 1u);
  EXPECT_EQ(lists.other_top_dirs[0], (TopDir{"/persistent/<unattributed-used-gap>", Category::other,
                                             "/persistent", 32212254720, 0}));
}

// Walked files charged to `other` are files like any other: they explain part
// of the used space, so the gap is used minus every walked byte.
TEST(BackfillUnattributedGap, WalkedOtherFilesExplainPartOfTheGap) {
  const std::vector<PartitionUsage> partitions = {partition("/persistent", "8:2", 100 * kGiB)};
  ScanTally tally = tally_for(partitions);
  charge(tally, "/persistent", Category::data_deploy, 40 * kGiB, 41 * kGiB);
  charge(tally, "/persistent", Category::home, 30 * kGiB, 7);
  charge(tally, "/persistent", Category::other, 5 * kGiB, 6 * kGiB);

  const auto backfill = backfill_unattributed_gap(partitions, tally);

  // 100 - 40 - 30 - 5 = 25 GiB. The 5 GiB walked as `other` stay and the gap is added on top,
  // while the logical 6 GiB do not change.
  const std::uint64_t gap = 25 * kGiB;
  EXPECT_EQ(backfill, (std::map<std::string, std::uint64_t>{{"/persistent", gap}}));
  EXPECT_EQ(tally.category_totals[kOther], (ByteCounts{5 * kGiB + gap, 6 * kGiB}));
  EXPECT_EQ(tally.partition_category_totals["/persistent"][kOther],
            (ByteCounts{5 * kGiB + gap, 6 * kGiB}));
}

TEST(BackfillUnattributedGap, OtherFilesCountAgainstTheGapButDoNotChooseTheTarget) {
  const std::vector<PartitionUsage> partitions = {partition("/", "8:1", 1000),
                                                  partition("/data", "8:1", 1000)};
  ScanTally tally = tally_for(partitions);
  // Both mounts share one device with 1000 used, and 300 + 100 are explained, which leaves 600.
  // Counting all bytes would send the gap to `/`, but without `other` it has 0 against 100, so
  // `/data` gets it.
  charge(tally, "/", Category::other, 300);
  charge(tally, "/data", Category::home, 100);

  EXPECT_EQ(backfill_unattributed_gap(partitions, tally),
            (std::map<std::string, std::uint64_t>{{"/data", 600}}));
}

// A device's gap is its largest `used` minus the bytes charged on its mounts. In the first row
// that is 1000 - 100 - 100 = 800, and the 900 of the second mount is not added. In the scoped row,
// `/srv` raises the used space to 700, so 700 - 200 = 500 remain, but they go to `/persistent`, as
// a scoped mount does not receive a gap. With 5000 charged against 1000 used, there is no entry
// rather than a wrapped unsigned difference.
TEST(BackfillUnattributedGap, Table) {
  struct Case {
    const char* name;
    std::vector<PartitionUsage> partitions;
    // Non-`other` physical bytes charged per mount.
    std::map<std::string, std::uint64_t> attributed;
    // The gap by mount. Mounts without a gap must be absent from the result, not listed with 0.
    std::map<std::string, std::uint64_t> expected;
  };
  const Case cases[] = {
      {"same device counted once, tie goes to the shorter mount",
       {partition("/", "8:1", 1000), partition("/data", "8:1", 900)},
       {{"/", 100}, {"/data", 100}},
       {{"/", 800}}},
      {"same device, more attributed bytes win",
       {partition("/", "8:1", 1000), partition("/data", "8:1", 1000)},
       {{"/", 100}, {"/data", 300}},
       {{"/data", 600}}},
      {"equal length tie goes to the smaller bytes",
       {partition("/srv", "8:1", 500), partition("/opt", "8:1", 500)},
       {},
       {{"/opt", 500}}},
      {"a shorter mount wins the tie over smaller bytes",
       {partition("/data", "8:1", 500), partition("/zzz", "8:1", 500)},
       {},
       {{"/zzz", 500}}},
      {"all scoped mounts get no gap",
       {partition("/srv/a", "8:3", 500, true), partition("/srv/b", "8:3", 700, true)},
       {},
       {}},
      {"a scoped member still sets the largest used",
       {partition("/persistent", "8:3", 500), partition("/srv", "8:3", 700, true)},
       {{"/persistent", 200}},
       {{"/persistent", 500}}},
      {"charged bytes equal to used leave no gap",
       {partition("/", "8:1", 1000)},
       {{"/", 1000}},
       {}},
      {"charged bytes above used leave no gap",
       {partition("/", "8:1", 1000), partition("/home", "8:2", 10)},
       {{"/", 5000}, {"/home", 4}},
       {{"/home", 6}}},
      {"zero used", {partition("/", "8:1", 0)}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanTally tally = tally_for(c.partitions);
    for (const auto& [mount, bytes] : c.attributed) {
      // The logical count of 1 differs from the physical bytes, so a mix-up of the two would
      // change the expected gap.
      charge(tally, mount, Category::system_deploy, bytes, 1);
    }
    // Kept to show that the backfill leaves the sums of the walked category as they were.
    const ScanTally before = tally;

    EXPECT_EQ(backfill_unattributed_gap(c.partitions, tally), c.expected);

    std::uint64_t total_gap = 0;
    for (const auto& [mount, gap] : c.expected) {
      total_gap += gap;
      EXPECT_EQ(tally.partition_category_totals[mount][kOther], (ByteCounts{gap, 0}));
      // The root mount already ends in a slash, so joining it like the others would give a double
      // one.
      const std::string key =
          mount == "/" ? "/<unattributed-used-gap>" : mount + "/<unattributed-used-gap>";
      ASSERT_TRUE(tally.other_dirs.contains(key)) << key;
      EXPECT_EQ(tally.other_dirs.at(key).bytes, (ByteCounts{gap, 0}));
      EXPECT_EQ(tally.other_dirs.at(key).mount, mount);
    }
    // No entries beyond the expected ones may appear, for instance for a second mount of the same
    // device.
    EXPECT_EQ(tally.other_dirs.size(), c.expected.size());
    // The overall sum collects the gaps of all devices, while a mount's own sum holds just its
    // own.
    EXPECT_EQ(tally.category_totals[kOther], (ByteCounts{total_gap, 0}));
    EXPECT_EQ(tally.category_totals[category_index(Category::system_deploy)],
              before.category_totals[category_index(Category::system_deploy)]);
  }
}

TEST(BackfillUnattributedGap, SaturatesAndReplacesAnExistingGapEntry) {
  const std::vector<PartitionUsage> partitions = {partition("/persistent", "8:2", 100)};
  ScanTally tally = tally_for(partitions);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Only the overall sum is near the limit. The mount has nothing charged, so the gap is still the
  // full 100, and max - 10 + 100 must stop at max instead of wrapping to a small number.
  tally.category_totals[kOther] = ByteCounts{max - 10, 3};
  // A leftover entry under the gap's own name, with values that must not survive: the backfill
  // replaces bytes and mount and does not add to them.
  tally.other_dirs["/persistent/<unattributed-used-gap>"] = {ByteCounts{1, 1}, "/elsewhere"};

  backfill_unattributed_gap(partitions, tally);

  EXPECT_EQ(tally.category_totals[kOther], (ByteCounts{max, 3}));
  const OtherDirTally& entry = tally.other_dirs.at("/persistent/<unattributed-used-gap>");
  EXPECT_EQ(entry.bytes, (ByteCounts{100, 0}));
  EXPECT_EQ(entry.mount, "/persistent");
}

TEST(BuildCategorySummaries, ListsAllSevenCategoriesPerPartition) {
  ScanTally tally = tally_for({partition("/", "8:1", 1), partition("/home", "8:2", 1)});
  charge(tally, "/home", Category::home, 4096, 10);
  // Added to the overall sum alone, so the totals have to come from their own table and not from
  // adding up the partitions.
  tally.category_totals[category_index(Category::snapshot)].add(7, 8);

  const CategorySummaries summaries = build_category_summaries(tally);

  ASSERT_EQ(summaries.categories.size(), kCategoryCount);
  for (std::size_t i = 0; i < kCategoryCount; ++i) {
    EXPECT_EQ(summaries.categories[i].name, kAllCategories[i]);
  }
  EXPECT_EQ(summaries.categories[category_index(Category::home)],
            (CategoryUsage{Category::home, 4096, 10}));
  EXPECT_EQ(summaries.categories[category_index(Category::snapshot)],
            (CategoryUsage{Category::snapshot, 7, 8}));

  ASSERT_EQ(summaries.partition_by_category.size(), 2u);
  // Nothing was charged to `/`, yet it must still list all categories with zeros, so a reader can
  // index the rows by category.
  const auto& root = summaries.partition_by_category.at("/");
  ASSERT_EQ(root.size(), kCategoryCount);
  for (std::size_t i = 0; i < kCategoryCount; ++i) {
    EXPECT_EQ(root[i], (CategoryUsage{kAllCategories[i], 0, 0}));
  }
  EXPECT_EQ(summaries.partition_by_category.at("/home")[category_index(Category::home)],
            (CategoryUsage{Category::home, 4096, 10}));
}

// The logical count is one more than the physical, so a swap of the two shows up in the
// comparisons.
RootTally root(std::string path, std::uint64_t physical, std::string mount = "/",
               Category category = Category::other) {
  RootTally r;
  r.path = std::move(path);
  r.category = category;
  r.bytes = ByteCounts{physical, physical + 1};
  r.mount = std::move(mount);
  return r;
}

std::vector<std::string> paths(const std::vector<TopDir>& dirs) {
  std::vector<std::string> out;
  for (const TopDir& dir : dirs) {
    out.push_back(dir.path);
  }
  return out;
}

TEST(BuildTopDirs, KeepsTheLargestRootsInWalkOrderOnTies) {
  ScanTally tally;
  // `/b` and `/d` tie at 50 and keep the order of `roots`. With a limit of 3, `/e` with 40 is the
  // last one in, and `/c` and `/a` drop out.
  tally.roots = {root("/a", 10), root("/b", 50), root("/c", 30), root("/d", 50), root("/e", 40)};

  const TopDirLists lists = build_top_dirs(tally, 3);

  EXPECT_EQ(paths(lists.top_dirs), (std::vector<std::string>{"/b", "/d", "/e"}));
  EXPECT_EQ(lists.top_dirs[0], (TopDir{"/b", Category::other, "/", 50, 51}));
}

TEST(BuildTopDirs, ListsEmptyRootsAndUsesDisplayText) {
  ScanTally tally;
  // A root without bytes is still listed, at the end, and its empty mount is passed on as it is.
  tally.roots = {root("/persistent/ostree/data", 0, "", Category::data_deploy),
                 root("/persistent/x\xff", 5, "/persistent")};

  const TopDirLists lists = build_top_dirs(tally, 10);

  ASSERT_EQ(lists.top_dirs.size(), 2u);
  // The byte 0xFF is not valid UTF-8, so the path shows U+FFFD, whose UTF-8 form is EF BF BD, in
  // its place.
  EXPECT_EQ(lists.top_dirs[0],
            (TopDir{"/persistent/x\xEF\xBF\xBD", Category::other, "/persistent", 5, 6}));
  EXPECT_EQ(lists.top_dirs[1],
            (TopDir{"/persistent/ostree/data", Category::data_deploy, "", 0, 1}));
  // One of the roots is of category `other`, but this list is filled from `other_dirs`, which is
  // empty here.
  EXPECT_TRUE(lists.other_top_dirs.empty());
}

TEST(BuildTopDirs, OrdersOtherDirsByBytesThenPath) {
  ScanTally tally;
  // The logical counts 1 to 4 differ among the real directories at the top, so the checks on
  // single entries below also show that the right tally was picked up.
  tally.other_dirs["/opt"] = {ByteCounts{100, 1}, "/"};
  tally.other_dirs["/data"] = {ByteCounts{100, 2}, "/"};
  tally.other_dirs["/data2"] = {ByteCounts{100, 3}, "/"};
  tally.other_dirs["/srv"] = {ByteCounts{300, 4}, ""};
  tally.other_dirs["/tiny"] = {ByteCounts{1, 5}, "/"};
  tally.other_dirs["/<unattributed-used-gap>"] = {ByteCounts{200, 0}, "/"};

  // The three entries with 100 bytes follow in path order. The gap entry has no special place and
  // is sorted by its 200 bytes like the rest.
  EXPECT_EQ(paths(build_top_dirs(tally, 10).other_top_dirs),
            (std::vector<std::string>{"/srv", "/<unattributed-used-gap>", "/data", "/data2", "/opt",
                                      "/tiny"}));

  // The list is cut after sorting: of the three entries tied at 100, only `/data`, the first by
  // path, still fits.
  const TopDirLists cut = build_top_dirs(tally, 3);
  EXPECT_EQ(paths(cut.other_top_dirs),
            (std::vector<std::string>{"/srv", "/<unattributed-used-gap>", "/data"}));
  EXPECT_EQ(cut.other_top_dirs[0], (TopDir{"/srv", Category::other, "", 300, 4}));
  EXPECT_EQ(cut.other_top_dirs[2], (TopDir{"/data", Category::other, "/", 100, 2}));

  // A limit of 0 gives an empty list; it does not mean unlimited.
  EXPECT_TRUE(build_top_dirs(tally, 0).other_top_dirs.empty());
}

}  // namespace
}  // namespace koru
