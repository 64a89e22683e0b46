/*
 * Checks the operations that shape a tree of directory totals: limiting its depth, sorting it,
 * merging entries of one name, joining child paths and reading the cut from the metadata. Shaped
 * trees are also sent through serialize_scan_result() and parse_scan_result(), since the reader
 * refuses trees that are too deep, out of order or hold a name twice. Merging can change sizes and
 * with them the order, so sort_tree() runs after merge_same_names().
 */
#include "model/directory_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/document_reader.h"
#include "model/document_writer.h"

namespace koru {
namespace {

constexpr std::uint64_t kMiB = 1048576;

// A root with a chain of `levels` directories below it, each holding the
// next, and a large file at the bottom.
std::vector<TreeDir> chain(std::size_t levels) {
  // Built from the bottom up: for 2 levels, `d2` is wrapped in `d1` and that in `/home`. Each node
  // counts 1 MiB and one file, exactly what lies below it, so the reader's check that entries fit
  // into their parent passes.
  TreeDir node{"d" + std::to_string(levels), kMiB, kMiB, 1, {}, {{"big", kMiB, kMiB}}};
  for (std::size_t level = levels; level-- > 0;) {
    TreeDir parent{level == 0 ? "/home" : "d" + std::to_string(level), kMiB, kMiB, 1, {}, {}};
    // Moving keeps the cost linear; a copy would duplicate the whole chain below at each of up to
    // 50000 levels.
    parent.dirs.push_back(std::move(node));
    node = std::move(parent);
  }
  std::vector<TreeDir> roots;
  roots.push_back(std::move(node));
  return roots;
}

// Follows the first child of the first root, so `roots` must not be empty; a lone root gives 0.
std::size_t depth_of(const std::vector<TreeDir>& roots) {
  std::size_t depth = 0;
  const TreeDir* node = &roots.front();
  while (!node->dirs.empty()) {
    node = &node->dirs.front();
    ++depth;
  }
  return depth;
}

Result<ScanResult> round_trip(std::vector<TreeDir> tree) {
  ScanResult result;
  result.timestamp = "t";
  // The reader refuses a tree without a cut; the chain's nodes of 1 MiB just reach this one.
  result.meta["tree_min_mib"] = 1;
  result.tree = std::move(tree);
  return parse_scan_result(serialize_scan_result(result, false));
}

TEST(DirectoryTree, TheDepthLimitIsWhatTheReaderAccepts) {
  EXPECT_TRUE(round_trip(chain(kTreeDepthLimit)).ok());
  const Result<ScanResult> deeper = round_trip(chain(kTreeDepthLimit + 1));
  ASSERT_FALSE(deeper.ok());
  EXPECT_NE(deeper.error().message.find("recursion limit exceeded"), std::string::npos);

  // Folded to the limit, a far deeper chain reads back, the node at the
  // limit keeping its figures and its own large files; the levels folded
  // away are freed without a stack frame each.
  std::vector<TreeDir> deep = chain(50000);
  limit_tree_depth(deep);
  EXPECT_EQ(depth_of(deep), kTreeDepthLimit);
  const Result<ScanResult> folded = round_trip(deep);
  ASSERT_TRUE(folded.ok()) << folded.error().message;
  EXPECT_EQ(*folded->tree, deep);
}

TEST(DirectoryTree, LimitingKeepsShallowTreesAndCutsAtAnyLimit) {
  std::vector<TreeDir> tree = chain(3);
  limit_tree_depth(tree);
  EXPECT_EQ(tree, chain(3));
  // `d1` becomes the last level: its children go, but its file count of 1, which includes what lay
  // below, stays.
  limit_tree_depth(tree, 1);
  ASSERT_EQ(depth_of(tree), 1u);
  EXPECT_TRUE(tree[0].dirs[0].dirs.empty());
  EXPECT_EQ(tree[0].dirs[0].files, 1u);
  limit_tree_depth(tree, 0);
  EXPECT_TRUE(tree[0].dirs.empty());
}

TEST(DirectoryTree, SortPutsLargestFirstThenNamesByByte) {
  std::vector<TreeDir> tree = {
      TreeDir{"/r",
              100,
              100,
              9,
              {{"b", 5, 5, 1, {}, {}},
               {"a", 5, 5, 1, {{"y", 1, 1, 0, {}, {}}, {"z", 2, 2, 0, {}, {}}}, {}},
               {"\xc3\xa9", 5, 5, 1, {}, {}},
               {"c", 9, 9, 1, {}, {}}},
              {{"f2", 3, 3}, {"f1", 3, 3}, {"f0", 4, 4}}}};
  // Size decides first (c with 9), then bytes: a, b, and \xc3\xa9 last because 0xc3 is above the
  // ASCII letters. The order holds inside `a` too, where z with 2 precedes y with 1.
  sort_tree(tree);
  std::vector<std::string> dirs;
  for (const TreeDir& dir : tree[0].dirs) {
    dirs.push_back(dir.name);
  }
  EXPECT_EQ(dirs, (std::vector<std::string>{"c", "a", "b", "\xc3\xa9"}));
  EXPECT_EQ(tree[0].dirs[1].dirs[0].name, "z");
  EXPECT_EQ(tree[0].large_files, (std::vector<TreeFile>{{"f0", 4, 4}, {"f1", 3, 3}, {"f2", 3, 3}}));
}

// Two raw names that differ in a byte that is not UTF-8 both read "caf\ufffd".
TEST(DirectoryTree, EntriesSharingANameBecomeOneTheReaderAccepts) {
  const std::string cafe = "caf\xef\xbf\xbd";
  std::vector<TreeDir> tree = {
      TreeDir{"/home",
              10 * kMiB,
              10 * kMiB,
              6,
              {{cafe, 3 * kMiB, 3 * kMiB, 2, {{"x", kMiB, kMiB, 1, {}, {}}}, {{"v", kMiB, kMiB}}},
               {"b", 4 * kMiB, 4 * kMiB, 1, {}, {}},
               {cafe, 2 * kMiB, 2 * kMiB, 2, {{"x", kMiB, kMiB, 1, {}, {}}}, {{"v", kMiB, kMiB}}}},
              {{cafe, kMiB, kMiB}}},
      TreeDir{"/home", 1, 2, 1, {}, {}},
  };
  // Figures add up at each level: 3 + 2 MiB and 2 + 2 files for the two directories, and likewise
  // for their `x` and `v`. The large file of the same name stays apart from them, and the two
  // `/home` roots become one with 6 + 1 files.
  merge_same_names(tree);
  sort_tree(tree);
  const std::vector<TreeDir> want = {TreeDir{"/home",
                                             10 * kMiB + 1,
                                             10 * kMiB + 2,
                                             7,
                                             {{cafe,
                                               5 * kMiB,
                                               5 * kMiB,
                                               4,
                                               {{"x", 2 * kMiB, 2 * kMiB, 2, {}, {}}},
                                               {{"v", 2 * kMiB, 2 * kMiB}}},
                                              {"b", 4 * kMiB, 4 * kMiB, 1, {}, {}}},
                                             {{cafe, kMiB, kMiB}}}};
  EXPECT_EQ(tree, want);
  const Result<ScanResult> read = round_trip(tree);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(*read->tree, want);
}

TEST(DirectoryTree, ChildPathsAndTheCut) {
  EXPECT_EQ(tree_child_path("/home", "li"), "/home/li");
  EXPECT_EQ(tree_child_path("/", "home"), "/home");
  EXPECT_EQ(tree_child_path("", "x"), "/x");

  // 17592186044415 is 2^44 - 1, the largest count whose product with 2^20 fits in 64 bits; one
  // more gives 2^64, which would wrap to 0, so there is no cut.
  const struct {
    const char* meta;
    std::optional<std::uint64_t> cut;
  } cases[] = {
      {R"({"tree_min_mib":64})", 64 * kMiB},
      {R"({"tree_min_mib":1})", kMiB},
      {R"({"tree_min_mib":17592186044415})", 17592186044415ULL * kMiB},
      {R"({"tree_min_mib":17592186044416})", std::nullopt},
      {R"({"tree_min_mib":0})", std::nullopt},
      {R"({"tree_min_mib":-1})", std::nullopt},
      {R"({"tree_min_mib":1.5})", std::nullopt},
      {R"({"tree_min_mib":"64"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([64])", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tree_cut_bytes(Meta::parse(c.meta)), c.cut) << c.meta;
  }
  // A positive count stored as a signed integer gives a cut as well.
  Meta signed_count = Meta::object();
  signed_count["tree_min_mib"] = static_cast<std::int64_t>(2);
  EXPECT_EQ(tree_cut_bytes(signed_count), 2 * kMiB);
}

}  // namespace
}  // namespace koru
