/*
 * Checks the arithmetic that explains why a device uses more space than the walk found.
 * gap_groups() joins partitions by device and keeps those with a difference between used and
 * walked bytes; explain_gap() then sets measured parts against one such group and reports what is
 * left over or counted too often. The tests feed both with made-up figures, so no real file system
 * is read.
 */
#include "scanner/gap_figures.h"

#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <limits>

namespace koru {
namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

PartitionUsage partition(std::string mount, std::string dev_id, std::uint64_t used,
                         bool scoped = false) {
  PartitionUsage p;
  p.mount = std::move(mount);
  p.dev_id = std::move(dev_id);
  p.used = used;
  p.scoped = scoped;
  return p;
}

TEST(GapGroups, GroupsByDeviceAndKeepsThoseWithAGap) {
  // /persistent and /data share device 8:2 and must end up in one group; /srv is marked scoped and
  // must be left out although nothing was walked there.
  const std::vector<PartitionUsage> partitions = {
      partition("/", "0:40", 100 * kMiB),         partition("/boot", "8:1", 10 * kMiB),
      partition("/persistent", "8:2", 50 * kMiB), partition("/data", "8:2", 40 * kMiB),
      partition("/srv", "8:3", 9 * kMiB, true),
  };
  std::map<std::string, CategoryBytes, std::less<>> totals;
  totals["/"][category_index(Category::system_deploy)].add(30 * kMiB, 0);
  // Walked `other` files count as walked.
  totals["/"][category_index(Category::other)].add(20 * kMiB, 0);
  totals["/boot"][category_index(Category::system_deploy)].add(10 * kMiB, 0);
  totals["/persistent"][category_index(Category::home)].add(5 * kMiB, 0);
  totals["/data"][category_index(Category::other)].add(7 * kMiB, 0);

  const std::vector<GapGroup> groups = gap_groups(partitions, totals);
  ASSERT_EQ(groups.size(), 2u);  // /boot is full, /srv only a sub-tree
  EXPECT_EQ(groups[0].dev_id, "0:40");
  EXPECT_EQ(groups[0].walked, 50 * kMiB);
  EXPECT_EQ(groups[0].used, 100 * kMiB);
  EXPECT_EQ(groups[0].dev, makedev(0, 40));
  EXPECT_EQ(groups[1].dev_id, "8:2");
  // Indices into the list passed in, not copies of the partitions.
  EXPECT_EQ(groups[1].partitions, (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(groups[1].used, 50 * kMiB);  // the largest used, counted once
  // Walked bytes are summed over the partitions of the device, 5 + 7 MiB, unlike the used bytes.
  EXPECT_EQ(groups[1].walked, 12 * kMiB);
}

TEST(DevIdNumber, ReadsOnlyWholeMajorMinorTexts) {
  EXPECT_EQ(dev_id_number("8:2"), makedev(8, 2));
  EXPECT_EQ(dev_id_number("259:65536"), makedev(259, 65536));
  // A missing number, trailing text or a sign makes the whole text invalid; there is no partial
  // result.
  for (const char* bad : {"", "8", "8:", ":2", "8:2x", "a:b", "-1:2"}) {
    EXPECT_EQ(dev_id_number(bad), std::nullopt) << bad;
  }
}

TEST(ExplainGap, SettlesThePartsToUsedExactly) {
  struct Case {
    const char* what;
    std::uint64_t used, walked, outside, under, deleted, dirs;
    std::uint64_t unexplained, overcount;
  };
  // In the first row 100 - 40 - 30 - 10 - 5 - 1 leaves 14 unexplained. In the third the parts add
  // up to 120, which is 20 over. In the last, kMax + 1 has to stop at kMax; wrapping to 0 would
  // leave nearly everything unexplained.
  const Case cases[] = {
      {"parts fall short", 100, 40, 30, 10, 5, 1, 14, 0},
      {"parts meet used", 100, 40, 30, 20, 5, 5, 0, 0},
      {"shared extents counted twice", 100, 60, 30, 20, 5, 5, 0, 20},
      {"nothing beyond the roots", 100, 99, 0, 0, 0, 0, 1, 0},
      {"sums saturate", kMax, kMax, 1, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    GapGroup group{"8:2", makedev(8, 2), {0}, c.used, c.walked};
    GapMeasures measures;
    measures.outside_roots = c.outside;
    measures.under_mount_points = c.under;
    measures.under_mount_points_checked = true;
    if (c.deleted > 0) {
      // Split over two files, 5 as 4 and 1, so deleted_open is right only if the list is summed.
      measures.deleted_files = {{"/a", c.deleted - 1, 0, {{1, "x", 0}}},
                                {"/b", 1, 0, {{2, "y", 0}}}};
    }
    measures.directories_and_links = c.dirs;
    const GapExplained gap = explain_gap(group, "/", measures);
    EXPECT_EQ(gap.deleted_open, c.deleted) << c.what;
    EXPECT_EQ(gap.unexplained, c.unexplained) << c.what;
    EXPECT_EQ(gap.overcount, c.overcount) << c.what;
    // Left out for kMax, because the plain sum below would itself wrap around.
    if (c.used != kMax) {
      EXPECT_EQ(
          c.walked + c.outside + c.under + c.deleted + c.dirs + gap.unexplained - gap.overcount,
          c.used)
          << c.what;
    }
  }
}

TEST(ExplainGap, ListsLargestFirstThenByPath) {
  GapMeasures measures;
  // Given out of order, with a tie at 5 bytes that only the path can settle: /c, then /a before
  // /b.
  measures.hidden_places = {{"/b", 5, 5, 1}, {"/a", 5, 5, 1}, {"/c", 9, 9, 1}};
  measures.deleted_files = {
      {"/z", 1, 1, {{3, "c", 0}}}, {"/y", 7, 7, {{4, "d", 0}}}, {"/x", 1, 1, {{5, "e", 0}}}};
  const GapExplained gap = explain_gap(GapGroup{"8:2", makedev(8, 2), {0}, 100, 0}, "/m", measures);
  EXPECT_EQ(gap.mount, "/m");
  EXPECT_EQ(gap.hidden_places[0].path, "/c");
  EXPECT_EQ(gap.hidden_places[1].path, "/a");
  EXPECT_EQ(gap.hidden_places[2].path, "/b");
  EXPECT_EQ(gap.deleted_files[0].path, "/y");
  EXPECT_EQ(gap.deleted_files[1].path, "/x");
  EXPECT_EQ(gap.deleted_files[2].path, "/z");
}

}  // namespace
}  // namespace koru
