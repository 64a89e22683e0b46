/*
 * Checks how paths are brought to one form and how one path is tested for lying inside another.
 */
#include "scanner/path.h"

#include <gtest/gtest.h>

namespace koru {
namespace {

TEST(NormalizePath, Table) {
  // A ".." at the top of an absolute path is dropped. A relative path stays relative, but one that
  // comes to nothing gives "/".
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"", "/"},
      {"//home///alice/", "/home/alice"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../..", "/"},
      {"/a/b/..", "/a"},
      {"a/../..", "/"},
      {"a//b/.", "a/b"},
      {".", "/"},
      {"/a/.../b", "/a/.../b"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_path(input), expected) << input;
    EXPECT_TRUE(is_normalized(normalize_path(input))) << input;
  }
}

TEST(PathWithin, ComparesWholeComponents) {
  EXPECT_TRUE(path_within("/home", "/home"));
  EXPECT_TRUE(path_within("/home/alice", "/home"));
  // A plain prefix test would wrongly accept this one.
  EXPECT_FALSE(path_within("/homework", "/home"));
  EXPECT_FALSE(path_within("/persistent/ostree/database", "/persistent/ostree/data"));
  EXPECT_TRUE(path_within("/anything/at/all", "/"));
  // Both arguments may be unnormalized.
  EXPECT_TRUE(path_within("/home//alice/", "/home/"));
  EXPECT_TRUE(path_within("/x/../home/a", "/home"));
  EXPECT_FALSE(path_within("/home", "/home/alice"));
}

}  // namespace
}  // namespace koru
