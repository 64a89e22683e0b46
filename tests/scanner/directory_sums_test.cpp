/*
 * Checks the sums kept for each directory and the tree built from them. The first tests cover the
 * newest-time value and the storage indexed by directory id. The rest use a fixture: a test makes
 * directories under root id 0, charges files to the directory that directly holds them, then
 * builds the tree, where sums roll up into ancestors and small entries are left out. Directories
 * must be made before they are charged, since making one yields its id.
 */
#include "scanner/directory_sums.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace koru {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(NewestTime, TheNewestSecondWinsBeforeAndAfterNineteenSeventy) {
  struct Case {
    std::vector<std::int64_t> seconds;
    std::optional<std::int64_t> newest;
  };
  // An empty list and a lone 0 must give different answers, so second 0 cannot double as the mark
  // for no time. Negative seconds compare as signed values: -5 is newer than -10.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{0}, 0},
      {{-1}, -1},
      {{-10, -5, -20}, -5},
      {{-5, 3, -1}, 3},
      {{1700000000, 5, 1700000001, -1700000000}, 1700000001},
      {{std::numeric_limits<std::int64_t>::max(), 0}, std::numeric_limits<std::int64_t>::max()},
      {{std::numeric_limits<std::int64_t>::min() + 1},
       std::numeric_limits<std::int64_t>::min() + 1},
  };
  for (const Case& c : cases) {
    NewestTime newest;
    NewestTime merged;
    // The same seconds go in directly and through one-value objects that are merged, so both forms
    // of note must agree.
    for (const std::int64_t second : c.seconds) {
      newest.note(second);
      NewestTime one;
      one.note(second);
      merged.note(one);
    }
    EXPECT_EQ(newest.seconds(), c.newest) << c.seconds.size();
    EXPECT_EQ(merged.seconds(), c.newest) << c.seconds.size();
  }
  // Zeroed storage reads as no time at all.
  const NewestTime zeroed{};
  EXPECT_EQ(zeroed.seconds(), std::nullopt);
}

TEST(DirectorySums, EachIdKeepsItsOwnSumAcrossChunksUntilCleared) {
  DirectorySums sums;
  // The ids sit on both sides of 65536 and reach up to the largest 32-bit value, with wide gaps
  // between them.
  const std::vector<DirectoryId> ids = {0, 1, 65535, 65536, 65537, 300000, 0xFFFFFFFF};
  for (const DirectoryId id : ids) {
    // Widening before doubling keeps the logical size of id 0xFFFFFFFF at 8589934590 instead of
    // wrapping in 32 bits.
    sums[id].bytes.add(id, 2 * std::uint64_t{id});
    sums[id].files = std::uint64_t{id} + 1;
    sums[id].newest.note(-static_cast<std::int64_t>(id));
  }
  // Reading back only after every id is written shows that reaching a later id leaves earlier sums
  // intact.
  for (const DirectoryId id : ids) {
    EXPECT_EQ(&sums[id], &sums[id]);
    EXPECT_EQ(sums[id].bytes, (ByteCounts{id, 2 * std::uint64_t{id}})) << id;
    EXPECT_EQ(sums[id].files, std::uint64_t{id} + 1) << id;
    EXPECT_EQ(sums[id].newest.seconds(), -static_cast<std::int64_t>(id)) << id;
  }
  // Ids never used read as zero.
  EXPECT_EQ(sums[2].files, 0u);
  EXPECT_EQ(sums[2].newest.seconds(), std::nullopt);

  // The argument is a bound, not an id: 65536 is zeroed while its neighbour 65537 keeps its sum.
  sums.clear(65537);
  for (const DirectoryId id : ids) {
    const bool cleared = id < 65537;
    EXPECT_EQ(sums[id].files, cleared ? 0 : std::uint64_t{id} + 1) << id;
    EXPECT_EQ(sums[id].bytes.physical, cleared ? 0 : id) << id;
    EXPECT_EQ(sums[id].newest.seconds().has_value(), !cleared) << id;
  }
  // A bound beyond every 32-bit id clears them all, 0xFFFFFFFF included.
  sums.clear(std::uint64_t{1} << 40);
  for (const DirectoryId id : ids) {
    EXPECT_EQ(sums[id].files, 0u) << id;
  }
}

// A walk's directories and what the walk charged in each, for the tree
// builder.
class RootTree : public ::testing::Test {
 protected:
  // Runs before any directory is made; afterwards id 0 serves as the root without a call to dir.
  RootTree() { m_nodes.reset(); }

  DirectoryId dir(DirectoryId parent, std::uint32_t index, std::string_view name) {
    DirectoryId made = 0;
    EXPECT_TRUE(m_maker.make(parent, index, name, made));
    return made;
  }

  // Charges a regular file to directory `id`'s own sum.
  void charge(DirectoryId id, std::uint64_t physical, std::uint64_t logical,
              std::int64_t mtime = 0) {
    DirectorySum& sum = m_sums[id];
    sum.bytes.add(physical, logical);
    sum.files = saturating_add(sum.files, 1);
    sum.newest.note(mtime);
  }

  // Charges a regular file that reaches the cut.
  void large(DirectoryId id, std::uint32_t index, std::string name, std::uint64_t physical,
             std::uint64_t logical, std::int64_t mtime) {
    // The file counts in its directory's sum here; the list below only supplies the entry to show,
    // so its bytes are not added twice.
    charge(id, physical, logical, mtime);
    m_large.push_back(
        LargeFile{{id, index}, std::move(name), {physical, logical}, 1, 1, false, mtime});
  }

  TreeDir build(std::uint64_t cut) {
    // Pointers are taken only now, because a later push_back could move the elements of m_large.
    std::vector<const LargeFile*> files;
    for (const LargeFile& file : m_large) {
      files.push_back(&file);
    }
    return build_root_tree(m_nodes, m_sums, files, cut, "/root");
  }

  DirectoryNodes m_nodes;
  // Must stay declared after m_nodes, which its initializer uses.
  DirectoryNodes::Maker m_maker{m_nodes};
  DirectorySums m_sums;
  std::vector<LargeFile> m_large;
};

TEST_F(RootTree, SumsRollUpAndOnlyWhatReachesTheCutIsKept) {
  const DirectoryId a = dir(0, 0, "a");
  const DirectoryId a_deep = dir(a, 4, "deep");
  const DirectoryId a_small = dir(a, 5, "small");
  const DirectoryId b = dir(0, 1, "b");
  const DirectoryId c = dir(0, 2, "c");
  dir(c, 0, "empty");
  charge(0, 7, 6, 10);
  charge(a, 300, 250, 40);
  large(a_deep, 0, "big", 5000, 4000, -20);
  charge(a_deep, 100, 100, 30);
  // Physical 999 misses the cut of 1000 although logical 1500 exceeds it, so "small" is not
  // listed. Its bytes and time still reach "a": 300 + 5100 + 999 = 6399, newest 60.
  charge(a_small, 999, 1500, 60);
  charge(b, 10, 10, 90);
  large(c, 1, "huge", 8000, 100, 5);

  TreeFile big{"big", 5000, 4000, -20};
  TreeFile huge{"huge", 8000, 100, 5};
  TreeDir expected_deep{"deep", 5100, 4100, 2, {}, {big}, 30};
  TreeDir expected_a{"a", 6399, 5850, 4, {expected_deep}, {}, 60};
  TreeDir expected_c{"c", 8000, 100, 1, {}, {huge}, 5};
  // "c" comes before "a" because 8000 exceeds 6399. The unlisted "b" still gives the root its
  // newest time, 90.
  TreeDir expected{"/root", 14416, 5966, 7, {expected_c, expected_a}, {}, 90};
  EXPECT_EQ(build(1000), expected);
}

TEST_F(RootTree, ListsAreLargestFirstThenByConvertedName) {
  const std::vector<std::string> names = {"b", "a", "\xff", "B", "\xc3\xa9", "a2"};
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    charge(dir(0, i, names[i]), i == 5 ? 2000 : 1000, 1);
    // These are charged to the root, so directory sizes stay as set above. Entries of exactly 1000
    // meet the cut and are kept; equal sizes fall back to byte order, which puts "B" before "a".
    large(0, 100 + i, names[i], i == 0 ? 3000 : 1000, 1, 0);
  }
  const TreeDir tree = build(1000);
  std::vector<std::string> dirs;
  for (const TreeDir& d : tree.dirs) {
    dirs.push_back(d.name);
  }
  std::vector<std::string> files;
  for (const TreeFile& f : tree.large_files) {
    files.push_back(f.name);
  }
  // "\xff" is shown as U+FFFD (EF BF BD), which sorts after "\xc3\xa9".
  EXPECT_EQ(dirs, (std::vector<std::string>{"a2", "B", "a", "b", "\xc3\xa9", "\xef\xbf\xbd"}));
  EXPECT_EQ(files, (std::vector<std::string>{"b", "B", "a", "a2", "\xc3\xa9", "\xef\xbf\xbd"}));
}

TEST_F(RootTree, SumsSaturateInsteadOfWrapping) {
  const DirectoryId a = dir(0, 0, "a");
  const DirectoryId b = dir(0, 1, "b");
  const DirectoryId a_inner = dir(a, 0, "inner");
  // Set directly, since charge adds one file at a time. With 5 more from "inner", a wrapping sum
  // would come to 3 and sort "a" after "b".
  m_sums[a].bytes.add(kMax - 1, kMax - 1);
  m_sums[a].files = kMax - 1;
  m_sums[a_inner].bytes.add(5, 5);
  m_sums[a_inner].files = 5;
  m_sums[b].bytes.add(kMax / 2 + 1, 3);
  m_sums[b].files = 2;
  const TreeDir tree = build(1);
  EXPECT_EQ(tree.physical_bytes, kMax);
  EXPECT_EQ(tree.logical_bytes, kMax);
  EXPECT_EQ(tree.files, kMax);
  ASSERT_EQ(tree.dirs.size(), 2u);
  EXPECT_EQ(tree.dirs[0].name, "a");
  EXPECT_EQ(tree.dirs[0].physical_bytes, kMax);
  EXPECT_EQ(tree.dirs[0].files, kMax);
  EXPECT_EQ(tree.dirs[1].physical_bytes, kMax / 2 + 1);
}

TEST_F(RootTree, DirectoriesBelowTheDepthLimitAreFoldedIntoTheirAncestor) {
  DirectoryId id = 0;
  std::vector<DirectoryId> chain;
  for (std::uint32_t depth = 1; depth <= kMaxTreeDepth + 5; ++depth) {
    id = dir(id, 0, "d" + std::to_string(depth));
    chain.push_back(id);
  }
  charge(chain.back(), 4096, 10, 77);
  // Index kMaxTreeDepth - 1 is the deepest directory kept. It must also absorb the file five
  // levels below, giving 8192 bytes, 2 files and newest time 77.
  charge(chain[kMaxTreeDepth - 1], 4096, 10, 1);
  const TreeDir tree = build(1);
  const TreeDir* node = &tree;
  for (std::uint32_t depth = 1; depth <= kMaxTreeDepth; ++depth) {
    ASSERT_EQ(node->dirs.size(), 1u) << depth;
    node = &node->dirs[0];
    EXPECT_EQ(node->name, "d" + std::to_string(depth));
    EXPECT_EQ(node->physical_bytes, 8192u) << depth;
    EXPECT_EQ(node->newest_mtime, 77) << depth;
  }
  EXPECT_TRUE(node->dirs.empty());
  EXPECT_EQ(node->files, 2u);
}

TEST_F(RootTree, ARootWithoutFilesIsKeptEmpty) {
  dir(0, 0, "nothing");
  const TreeDir tree = build(1);
  // The empty child falls below the cut of 1, but the root stays, with no newest time rather than
  // 0.
  EXPECT_EQ(tree, (TreeDir{"/root", 0, 0, 0, {}, {}, std::nullopt}));
}

}  // namespace
}  // namespace koru
