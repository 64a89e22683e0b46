/*
 * Checks that inserting an inode number gives true the first time and false on a repeat.
 */
#include "scanner/visited_inodes.h"

#include <gtest/gtest.h>

namespace koru {
namespace {

TEST(VisitedInodesTest, LargeInodeNumbersAreNotTruncated) {
  VisitedInodes visited;
  // Cut to 32 bits this would be 5, which is already in the set.
  const ino_t large = (ino_t{1} << 32) + 5;
  EXPECT_TRUE(visited.insert(5));
  EXPECT_FALSE(visited.insert(5));
  EXPECT_TRUE(visited.insert(large));
  EXPECT_FALSE(visited.insert(large));
  EXPECT_TRUE(visited.insert(0xffffffff));
  EXPECT_FALSE(visited.insert(0xffffffff));
}

}  // namespace
}  // namespace koru
