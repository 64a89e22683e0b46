#include "walk/directory_nodes.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

DirectoryId make(DirectoryNodes::Maker& maker, DirectoryId parent, std::uint32_t index) {
  DirectoryId made = 0;
  EXPECT_TRUE(maker.make(parent, index, "d" + std::to_string(index), made));
  return made;
}

// A random tree, and every entry position of it in the order the sequential
// depth-first walk meets them.
struct RandomTree {
  std::vector<EntryPosition> walk_order;
};

void grow(DirectoryNodes::Maker& maker, std::mt19937& random, DirectoryId directory, int depth,
          RandomTree& tree) {
  const std::uint32_t entries = random() % 6;
  for (std::uint32_t index = 0; index < entries; ++index) {
    tree.walk_order.push_back({directory, index});
    if (depth < 7 && random() % 3 == 0) {
      grow(maker, random, make(maker, directory, index), depth + 1, tree);
    }
  }
}

TEST(DirectoryNodesTest, WalksBeforeReproducesTheDepthFirstOrderOfEveryPair) {
  DirectoryNodes nodes;
  for (unsigned seed = 0; seed < 30; ++seed) {
    nodes.reset();
    DirectoryNodes::Maker maker(nodes);
    std::mt19937 random(seed);
    RandomTree tree;
    grow(maker, random, 0, 0, tree);
    const std::vector<EntryPosition>& order = tree.walk_order;
    for (std::size_t i = 0; i < order.size(); ++i) {
      for (std::size_t j = 0; j < order.size(); ++j) {
        ASSERT_EQ(nodes.walks_before(order[i], order[j]), i < j)
            << "seed " << seed << ": " << i << " vs " << j;
      }
    }
  }
}

// Long chains exercise the jumps: the answer must not depend on where the
// two positions part, nor on the depth difference.
TEST(DirectoryNodesTest, DeepChainsCompareAtTheirFirstDifference) {
  DirectoryNodes nodes;
  DirectoryNodes::Maker maker(nodes);
  std::vector<DirectoryId> left = {make(maker, 0, 3)};
  std::vector<DirectoryId> right = {make(maker, 0, 4)};
  for (int level = 0; level < 100000; ++level) {
    left.push_back(make(maker, left.back(), 9));
    if (level < 777) {
      right.push_back(make(maker, right.back(), 1));
    }
  }
  EXPECT_TRUE(nodes.walks_before({left.back(), 0}, {right.back(), 0}));
  EXPECT_FALSE(nodes.walks_before({right.back(), 0}, {left.back(), 0}));
  EXPECT_TRUE(nodes.walks_before({0, 2}, {left.back(), 5}));
  EXPECT_FALSE(nodes.walks_before({0, 5}, {left.back(), 5}));
  for (const std::size_t depth : {0, 1, 2, 3, 500, 4095, 4096, 65537, 99999}) {
    EXPECT_EQ(nodes.ancestor_at(left.back(), static_cast<std::uint32_t>(depth)),
              depth == 0 ? DirectoryId{0} : left[depth - 1])
        << depth;
    // A file in a shallow directory of the chain, listed before or after
    // the next level's entry.
    EXPECT_TRUE(nodes.walks_before({left[depth / 2], 8}, {left.back(), 0})) << depth;
    EXPECT_FALSE(nodes.walks_before({left[depth / 2], 10}, {left.back(), 0})) << depth;
  }
  // Branches off the same chain part at the chain node they share.
  const DirectoryId early = make(maker, left[40000], 2);
  const DirectoryId late = make(maker, left[40000], 11);
  EXPECT_TRUE(nodes.walks_before({early, 0}, {left.back(), 0}));
  EXPECT_TRUE(nodes.walks_before({left.back(), 0}, {late, 0}));
}

TEST(DirectoryNodesTest, MakersOfSeveralThreadsShareOneIdSpace) {
  DirectoryNodes nodes;
  DirectoryNodes::Maker first(nodes);
  DirectoryNodes::Maker second(nodes);
  std::vector<DirectoryId> ids;
  for (int i = 0; i < 1000; ++i) {
    ids.push_back(make(i % 2 == 0 ? first : second, 0, static_cast<std::uint32_t>(i)));
  }
  std::vector<DirectoryId> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(nodes[ids[i]].index, i);
    EXPECT_EQ(std::string(nodes[ids[i]].name), "d" + std::to_string(i));
    EXPECT_TRUE(nodes.made(ids[i]));
    EXPECT_LT(ids[i], nodes.limit());
  }
  // A reset forgets them all.
  nodes.reset();
  first.reset();
  EXPECT_FALSE(nodes.made(ids.back()));
  EXPECT_TRUE(nodes.made(0));
}

}  // namespace
}  // namespace koru
