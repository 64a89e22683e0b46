#include "cli/help_formatter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

TEST(WrapText, BreaksAtSpacesKeepingBracketsAndLineFeeds) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string wrapped;
  };
  const std::vector<Case> cases = {
      {"", 10, ""},
      {"short", 10, "short"},
      {"exactly ten", 11, "exactly ten"},
      {"exactly ten", 10, "exactly\nten"},
      {"one two three four", 9, "one two\nthree\nfour"},
      // A word longer than the line stands alone, whole.
      {"a /a/very/long/path b", 6, "a\n/a/very/long/path\nb"},
      // A bracketed group moves as one.
      {"the top list [env: TOP] [default: 10]", 16, "the top list\n[env: TOP]\n[default: 10]"},
      {"x [default: text]", 12, "x\n[default: text]"},
      // Line feeds stay; blank lines too; trailing line feed kept.
      {"first line\n\nsecond line\n", 8, "first\nline\n\nsecond\nline\n"},
      // Runs of spaces between words become one; indentation is kept.
      {"a  b", 10, "a b"},
      {"  indented words here", 12, "  indented\n  words here"},
      // Characters, not bytes.
      {"语言 语言 语言", 5, "语言 语言\n语言"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(wrap_text(test.text, test.width), test.wrapped) << test.text;
  }
}

}  // namespace
}  // namespace koru
