#include "browse/display_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "../support/hostile_names.h"
#include "util/terminal_text.h"

namespace koru {
namespace {

class DisplayTextTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
};

// The screen hides at least what every other terminal output hides, and
// spells it the same way.
TEST_F(DisplayTextTest, HostileNamesShowAsTheTerminalEscaperShowsThem) {
  for (const koru::testing::HostileName& name : koru::testing::hostile_names_with_cjk()) {
    EXPECT_EQ(text_utf8(safe_text(name.bytes)), name.shown);
    EXPECT_EQ(text_utf8(safe_text(name.bytes)), terminal_text(name.bytes));
  }
}

// Nothing that reaches the terminal can move the cursor, change colours,
// reorder the line or hide itself: each such byte or character is an
// escape, marked as one.
TEST_F(DisplayTextTest, NamesAreShownSafely) {
  const struct {
    std::string name;
    std::string shown;
    int escapes;  // runs marked as escapes
  } cases[] = {
      {"report.txt", "report.txt", 0},
      {"中文 目录", "中文 目录", 0},
      {"new\nline", "new\\nline", 1},
      {"tab\there\r", "tab\\there\\r", 2},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m", 2},
      {"del\x7f", "del\\x7f", 1},
      {"bad\xff\xfename", "bad\\xff\\xfename", 1},
      {"cut\xe4\xb8", "cut\\xe4\\xb8", 1},
      {"over\xc0\xaflong", "over\\xc0\\xaflong", 1},
      {"c1\xc2\x9b"
       "2J",
       "c1\\u009b2J", 1},
      {"evil\xe2\x80\xaetxt.exe", "evil\\u202etxt.exe", 1},
      {"zero\xe2\x80\x8bwidth", "zero\\u200bwidth", 1},
      {"e\xcc\x81t\xc3\xa9", "e\xcc\x81t\xc3\xa9", 0},
      {"\xcc\x81lone", "\\u0301lone", 1},
  };
  for (const auto& entry : cases) {
    const Text text = safe_text(entry.name);
    EXPECT_EQ(text_utf8(text), entry.shown) << entry.name;
    int escapes = 0;
    for (const TextRun& run : text) {
      escapes += run.escape ? 1 : 0;
      if (run.escape) {
        for (const wchar_t c : run.text) {
          EXPECT_TRUE(c >= 0x20 && c < 0x7f) << entry.name;
        }
      }
    }
    EXPECT_EQ(escapes, entry.escapes) << entry.name;
  }
}

TEST_F(DisplayTextTest, FitsAndPadsByTerminalCells) {
  const Text wide = plain_text("中文目录abc");
  EXPECT_EQ(text_width(wide), 11);
  EXPECT_EQ(text_utf8(fit_text(wide, 6)), "中文\u2026");
  EXPECT_EQ(text_width(fit_text(wide, 6)), 5);
  EXPECT_EQ(text_utf8(fit_text(wide, 6, true)), "\u2026录abc");
  EXPECT_EQ(text_utf8(fit_text(wide, 11)), "中文目录abc");
  EXPECT_EQ(text_utf8(pad_text(plain_text("ab"), 4, true)), "  ab");
  EXPECT_EQ(text_width(pad_text(wide, 6)), 6);
  // An escape cut in the middle stays marked.
  const Text cut = fit_text(safe_text("a\nbcdef"), 4);
  EXPECT_EQ(text_utf8(cut), "a\\n\u2026");
  EXPECT_TRUE(cut[1].escape);
}

}  // namespace
}  // namespace koru
