#include "scanner/order_key.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

// A tree of positions listed in the order the sequential walk meets them:
// root entries 0 (file), 1 (dir a), 2 (file); a: 0 (dir b), 1 (file);
// b: 0 (file), 1 (file).
TEST(WalksBeforeTest, ReproducesTheDepthFirstOrderOfEveryPair) {
  DirectoryArena arena;
  const DirectoryNode* root = arena.root();
  const DirectoryNode* a = arena.child(root, 1);
  const DirectoryNode* b = arena.child(a, 0);
  const std::vector<EntryPosition> walk_order = {
      {root, 0}, {root, 1}, {a, 0}, {b, 0}, {b, 1}, {a, 1}, {root, 2},
  };
  for (std::size_t i = 0; i < walk_order.size(); ++i) {
    for (std::size_t j = 0; j < walk_order.size(); ++j) {
      EXPECT_EQ(walks_before(walk_order[i], walk_order[j]), i < j) << i << " vs " << j;
    }
  }
  // Sorting any shuffle by the key gives the walk order back.
  std::vector<std::size_t> shuffled(walk_order.size());
  for (std::size_t i = 0; i < shuffled.size(); ++i) {
    shuffled[i] = i;
  }
  std::mt19937 random(7);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  std::sort(shuffled.begin(), shuffled.end(), [&](std::size_t x, std::size_t y) {
    return walks_before(walk_order[x], walk_order[y]);
  });
  for (std::size_t i = 0; i < shuffled.size(); ++i) {
    EXPECT_EQ(shuffled[i], i);
  }
}

TEST(WalksBeforeTest, DeepBranchesCompareAtTheirFirstDifference) {
  DirectoryArena arena;
  const DirectoryNode* root = arena.root();
  const DirectoryNode* left = arena.child(root, 3);
  const DirectoryNode* right = arena.child(root, 4);
  for (int level = 0; level < 1000; ++level) {
    left = arena.child(left, 9);
  }
  EXPECT_TRUE(walks_before({left, 0}, {right, 0}));
  EXPECT_FALSE(walks_before({right, 0}, {left, 0}));
  EXPECT_TRUE(walks_before({root, 2}, {left, 5}));
  EXPECT_FALSE(walks_before({root, 5}, {left, 5}));
}

}  // namespace
}  // namespace koru
