/*
 * Pins down the lexical path helpers, which work on text and need no such files on disk. Tables
 * fix what normalize_path, path_within and path_components return for chosen inputs. The last test
 * then uses normalize_path as the reference for is_normalized: a path counts as normalized exactly
 * when normalizing leaves it unchanged.
 */
#include "util/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace koru {
namespace {

TEST(NormalizePath, Table) {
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
  EXPECT_FALSE(path_within("/homework", "/home"));
  EXPECT_FALSE(path_within("/persistent/ostree/database", "/persistent/ostree/data"));
  EXPECT_TRUE(path_within("/anything/at/all", "/"));
  EXPECT_TRUE(path_within("/home//alice/", "/home/"));
  EXPECT_TRUE(path_within("/x/../home/a", "/home"));
  EXPECT_FALSE(path_within("/home", "/home/alice"));
}

TEST(PathComponents, SplitsANormalizedPath) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(path_components("/"), Parts{});
  EXPECT_EQ(path_components("/home"), Parts{"home"});
  EXPECT_EQ(path_components("/persistent/ostree/data"), (Parts{"persistent", "ostree", "data"}));
  // Only '/' separates components, so a newline or a byte that is not UTF-8 stays inside its
  // component.
  EXPECT_EQ(path_components("/a\nb/\xff"), (Parts{"a\nb", "\xff"}));
}

TEST(IsNormalized, AgreesWithNormalizePathOnEveryShortPath) {
  // Every text of up to 10 bytes over "/", "." and "a", and the same texts
  // behind a long prefix so that the word-at-a-time scan sees them at every
  // offset.
  const std::string alphabet = "/.a";
  std::vector<std::string> texts = {""};
  // Each round extends the texts of the current length, which lie in [begin, end), by one
  // character. The end is taken before the appends, so new texts wait for the next round.
  for (size_t begin = 0, length = 0; length < 10; ++length) {
    const size_t end = texts.size();
    for (size_t i = begin; i < end; ++i) {
      for (const char c : alphabet) {
        texts.push_back(texts[i] + c);
      }
    }
    begin = end;
  }
  for (const std::string& text : texts) {
    // Both prefixes are 15 bytes long. After "klm" the text continues a component; after "kl/" it
    // starts a new one, so a leading "/" or "." means something else there.
    for (const std::string& path : {text, "/abcdefghij/klm" + text, "/abcdefghij/kl/" + text}) {
      ASSERT_EQ(is_normalized(path), normalize_path(path) == path) << path;
    }
  }
}

}  // namespace
}  // namespace koru
