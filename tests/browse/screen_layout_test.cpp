/*
 * Lays out browser screens without a terminal and checks their rows as text, and where it matters
 * their styles and colours. Each test reads a small export into a model, puts a Browser on it,
 * sends keys through `handle` and then calls `lay_out_screen` with a size and a language. The
 * browser keeps the directory, selection, sort order and open panel between keys, so the steps of
 * a test build on one another. Size and language are given anew with each layout, which lets one
 * browser state be drawn in several ways.
 */
#include "browse/screen_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "model_text.h"

namespace koru {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The raw string leaves the backslash escapes to the JSON reader, which turns them into control
// characters in the name. The large file is exactly 620 MiB. "twin" and "x/twin2" share inode
// number 4, and "twin" stands first, so it bears the charge and "x" holds no counted bytes.
constexpr std::string_view kTree = R"([1,2,{},[{"name":"/home/li"},
[{"name":"Downloads"},{"name":"disk.iso","asize":650117120,"dsize":650117120}],
[{"name":"docs"},{"name":"a","asize":1000,"dsize":4096},{"name":"b","asize":1000,"dsize":4096}],
{"name":"new\nline\u001b[2J","asize":10,"dsize":4096},
{"name":"bad\u00ff","asize":10,"dsize":4096},
{"name":"twin","asize":300,"dsize":4096,"ino":4,"hlnkc":true,"nlink":2},
[{"name":"x"},{"name":"twin2","asize":300,"dsize":4096,"ino":4,"hlnkc":true,"nlink":2}]]])";

class ScreenLayoutTest : public ::testing::Test {
 protected:
  // Wide character widths and conversions follow LC_CTYPE, and a program starts in the "C" locale.
  // A null result means that the system lacks this locale; the fatal check then keeps the test
  // body from running.
  void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }

  // Keeps the text alone. Style, dimming and colour are lost here, so tests of those read the
  // ScreenLine itself.
  static std::vector<std::string> lines(const std::vector<ScreenLine>& screen) {
    std::vector<std::string> out;
    for (const ScreenLine& line : screen) {
      out.push_back(text_utf8(line.text));
    }
    return out;
  }
};

TEST_F(ScreenLayoutTest, FirstScreenListsTheLargestFirstWithEveryColumn) {
  const TreeModel model = model_of(kTree);
  Browser browser(model);
  const std::vector<ScreenLine> screen = lay_out_screen(browser, 100, 12, ReportLanguage::english);
  ASSERT_EQ(screen.size(), 12u);
  for (const ScreenLine& line : screen) {
    // Width is measured in terminal cells, not bytes, and rows are padded to the full width.
    EXPECT_EQ(text_width(line.text), 100);
  }
  const std::vector<std::string> text = lines(screen);
  EXPECT_THAT(text[0], HasSubstr("/home/li"));
  EXPECT_EQ(screen[0].style, LineStyle::title);
  EXPECT_THAT(text[1], HasSubstr("Size"));
  EXPECT_THAT(text[1], HasSubstr("Category"));
  // The columns take 68 cells up to the end of the name, and 32 spaces fill the row to 100. The
  // share is 620.00 of 620.02 MiB, which rounds to 100.0%.
  EXPECT_EQ(text[2], "   620.00 MiB [##########] 100.0%        1 home           Downloads/" +
                         std::string(32, ' '));
  EXPECT_EQ(screen[2].style, LineStyle::selected);
  // Under one cell of the bar, no cell at all.
  EXPECT_THAT(text[3], HasSubstr("8.00 KiB [          ]   0.0%        2 home           docs/"));
  // The hard link met second is flagged and counts in neither total.
  EXPECT_THAT(text, ::testing::Contains(HasSubstr("   0.0%        0 home           x/")));
  // Control characters in a name are spelled out, so a newline cannot split the row and an escape
  // sequence does not reach the terminal as one. The printable character in the next check stays
  // as it is.
  EXPECT_THAT(text, ::testing::Contains(HasSubstr("new\\nline\\x1b[2J")));
  EXPECT_THAT(text, ::testing::Contains(HasSubstr("bad\u00ff")));
  // Five files of 4096 bytes besides the 620 MiB make 650137600 bytes, or 620.02 MiB. "twin2" is
  // left out of the six files.
  EXPECT_THAT(text[11], HasSubstr("Total 620.02 MiB physical, 6 files, sorted by size"));
  EXPECT_THAT(text[11], ::testing::EndsWith("?:help  q:quit "));

  // One file is one file, in both languages.
  browser.handle(BrowserKey::enter, 10);
  EXPECT_THAT(lines(lay_out_screen(browser, 100, 12, ReportLanguage::english))[11],
              HasSubstr("Total 620.00 MiB physical, 1 file, sorted by size"));
  EXPECT_THAT(lines(lay_out_screen(browser, 100, 12, ReportLanguage::chinese))[11],
              HasSubstr("合计 620.00 MiB 物理，1 个文件，排序 大小"));
}

// At 40 columns the name keeps its room: the file count, the bar and the
// category give way, the size and share stay.
TEST_F(ScreenLayoutTest, NarrowScreensDropColumnsAndTinyOnesGetANotice) {
  const TreeModel model = model_of(kTree);
  Browser browser(model);
  const std::vector<std::string> narrow =
      lines(lay_out_screen(browser, 40, 10, ReportLanguage::english));
  ASSERT_EQ(narrow.size(), 10u);
  // Size, share and name take 31 of the 40 cells, which leaves 9 spaces.
  EXPECT_EQ(narrow[2], "   620.00 MiB 100.0% Downloads/" + std::string(9, ' '));
  EXPECT_THAT(narrow[9], HasSubstr("q:quit"));
  // 40 by 10 is the smallest screen that shows the list; each pair here is one short in one
  // direction. The notice still comes with as many lines as the screen has.
  for (const auto& [width, height] : {std::pair{39, 10}, std::pair{40, 9}}) {
    const std::vector<std::string> tiny =
        lines(lay_out_screen(browser, width, height, ReportLanguage::english));
    ASSERT_EQ(tiny.size(), static_cast<std::size_t>(height));
    EXPECT_THAT(tiny[0], HasSubstr("Terminal too small"));
  }
}

TEST_F(ScreenLayoutTest, DetailsTellWhereAHardLinkWasCounted) {
  const TreeModel model = model_of(kTree);
  Browser browser(model);
  browser.handle(BrowserKey::enter, 5);
  EXPECT_EQ(model.path(browser.directory()), "/home/li/Downloads");
  browser.handle(BrowserKey::back, 5);
  // The loop has no limit of its own: it ends because "x", with no counted bytes, sorts below the
  // directories and files that have some.
  while (model.name(browser.selected()) != "x") {
    browser.handle(BrowserKey::down, 5);
  }
  browser.handle(BrowserKey::enter, 5);
  browser.handle(BrowserKey::details, 5);
  const std::vector<std::string> details =
      lines(lay_out_screen(browser, 80, 20, ReportLanguage::english));
  EXPECT_THAT(details, ::testing::Contains(HasSubstr("Path          /home/li/x/twin2")));
  // The details give the file's own size even though these bytes count at another name; the line
  // on links tells which one.
  EXPECT_THAT(details, ::testing::Contains(HasSubstr("Physical size 4.00 KiB (4096 bytes)")));
  EXPECT_THAT(details,
              ::testing::Contains(HasSubstr("Links         2; its bytes count at /home/li/twin")));
  EXPECT_THAT(details, ::testing::Contains(HasSubstr("Category      home")));
}

TEST_F(ScreenLayoutTest, DetailsSayOneByteInTheSingular) {
  const TreeModel model =
      model_of(R"([1,2,{},[{"name":"/r"},{"name":"one","asize":1,"dsize":0}]])");
  Browser browser(model);
  browser.handle(BrowserKey::details, 5);
  const std::vector<std::string> details =
      lines(lay_out_screen(browser, 80, 20, ReportLanguage::english));
  // One file covers both forms: 1 logical byte takes the singular, while 0 physical bytes take the
  // plural.
  EXPECT_THAT(details, ::testing::Contains(HasSubstr("Logical size  1 B (1 byte)")));
  EXPECT_THAT(details, ::testing::Contains(HasSubstr("Physical size 0 B (0 bytes)")));
}

TEST_F(ScreenLayoutTest, ChineseAndTheGuardFlag) {
  const TreeModel model = model_of(
      R"([1,2,{},[{"name":"/persistent/ostree/data"},{"name":"x","asize":1,"dsize":4096}]])");
  Browser browser(model);
  const std::vector<std::string> text =
      lines(lay_out_screen(browser, 80, 10, ReportLanguage::chinese));
  // The guard shows in the title for the directory itself and, below, as the "#" in the second
  // cell of the entry's row; the first cell is left to other marks.
  EXPECT_THAT(text[0], HasSubstr("[# 请勿手动删除]"));
  EXPECT_THAT(text[1], HasSubstr("大小"));
  EXPECT_THAT(text[2], ::testing::StartsWith(" #"));
  EXPECT_THAT(text[2], HasSubstr("数据部署"));
  EXPECT_THAT(text[9], HasSubstr("合计 4.00 KiB 物理"));
  EXPECT_THAT(text[9], HasSubstr("q:退出"));
  browser.handle(BrowserKey::help, 5);
  EXPECT_THAT(lines(lay_out_screen(browser, 80, 30, ReportLanguage::chinese)),
              ::testing::Contains(HasSubstr("浏览器从不删除或修改任何内容")));
  // The same browser with the help still open, drawn in the other language: no Chinese text may be
  // left over.
  const std::vector<std::string> english =
      lines(lay_out_screen(browser, 80, 30, ReportLanguage::english));
  EXPECT_THAT(english, ::testing::Contains(HasSubstr("never deletes or changes anything")));
  EXPECT_THAT(english, Not(::testing::Contains(HasSubstr("浏览器"))));
}

// The row of the entry named `name` in the directory shown.
const ScreenLine* row_named(const std::vector<ScreenLine>& screen, std::string_view name) {
  for (const ScreenLine& line : screen) {
    if (text_utf8(line.text).find(" " + std::string(name) + " ") != std::string::npos) {
      return &line;
    }
  }
  return nullptr;
}

// Shares of the names that count add up to the directory's 100%; a second
// name of a hard-linked file and a symbolic link show no share, the first
// its bytes greyed, the second no bytes at all.
TEST_F(ScreenLayoutTest, NamesThatCountNowhereShowNoShare) {
  const TreeModel model = model_of(R"([1,2,{},[{"name":"/d"},
{"name":"one","asize":4096,"dsize":4096,"ino":7,"nlink":2},
{"name":"two","asize":4096,"dsize":4096,"ino":7,"nlink":2},
{"name":"solo","asize":12288,"dsize":12288},
{"name":"link","asize":14,"dsize":0,"notreg":true}]])");
  // Runs once with physical sizes, where Home changes nothing, and once with logical ones. The
  // regular files have equal sizes in both, so the same rows are expected; the link's 14 logical
  // bytes must not appear in the second run.
  for (const BrowserKey kind : {BrowserKey::home, BrowserKey::toggle_size}) {
    Browser browser(model);
    browser.handle(kind, 5);
    const std::vector<ScreenLine> screen =
        lay_out_screen(browser, 100, 12, ReportLanguage::english);
    const ScreenLine* one = row_named(screen, "one");
    const ScreenLine* two = row_named(screen, "two");
    const ScreenLine* solo = row_named(screen, "solo");
    const ScreenLine* link = row_named(screen, "link");
    ASSERT_TRUE(one && two && solo && link);
    const std::string first = text_utf8(one->text);
    const std::string second = text_utf8(two->text);
    // The share is of the directory, the bar is relative to the largest entry. With 16384 bytes in
    // all, "solo" has 75.0% and a full bar; a counted name has 4096 bytes, 25.0%, and a third of
    // ten cells, rounded down to 3.
    EXPECT_THAT(text_utf8(solo->text), HasSubstr("12.00 KiB [##########]  75.0%"));
    EXPECT_TRUE(first.find("4.00 KiB [###       ]  25.0%") != std::string::npos ||
                second.find("4.00 KiB [###       ]  25.0%") != std::string::npos)
        << first << "\n"
        << second;
    // Exactly one of the two names counts; the other is greyed, shareless.
    const ScreenLine* uncounted = first.find("25.0%") != std::string::npos ? two : one;
    // "H" marks the hard link, and the share is blank rather than 0.0%, which would read as a
    // measured value.
    EXPECT_THAT(text_utf8(uncounted->text),
                ::testing::StartsWith("H    4.00 KiB [          ]        "));
    bool greyed = false;
    // Dimming belongs to runs of text, so the size must be a run by itself, without its padding,
    // for this comparison to match.
    for (const TextRun& run : uncounted->text) {
      greyed = greyed || (run.dim && run.text == L"4.00 KiB");
    }
    EXPECT_TRUE(greyed);
    EXPECT_THAT(text_utf8(link->text), ::testing::StartsWith("@           - [          ]        "));
  }
}

TEST_F(ScreenLayoutTest, SizesReachExbibytesAndAreNeverCut) {
  // The size is 2^64 - 1, the largest a 64-bit count can hold, and rounds to 16.00 EiB. It is the
  // tree's one file, so adding up the totals does not overflow.
  const TreeModel model = model_of(R"([1,2,{},[{"name":"/d"},
[{"name":"huge"},{"name":"max","asize":18446744073709551615,"dsize":18446744073709551615}]]])");
  Browser browser(model);
  browser.handle(BrowserKey::enter, 5);
  // The size column must hold the value whole at the smallest width as well as at a wide one.
  for (const int width : {40, 100}) {
    const std::vector<std::string> text =
        lines(lay_out_screen(browser, width, 10, ReportLanguage::english));
    EXPECT_THAT(text[2], HasSubstr("   16.00 EiB "));
    EXPECT_THAT(text[9], HasSubstr("Total 16.00 EiB"));
  }
  browser.handle(BrowserKey::details, 5);
  EXPECT_THAT(
      lines(lay_out_screen(browser, 80, 20, ReportLanguage::english)),
      ::testing::Contains(HasSubstr("Physical size 16.00 EiB (18446744073709551615 bytes)")));
}

// What the run loop does between keys: the panel kept within its lines.
std::vector<std::string> after(Browser& browser, BrowserKey key, int width, int height,
                               ReportLanguage language) {
  // The order matters: the key moves the panel first, then the last allowed first line is worked
  // out for this size and language, whose texts differ in length, and `fit_panel` applies it
  // before the screen is drawn.
  browser.handle(key, static_cast<std::size_t>(entry_rows(height)));
  browser.fit_panel(panel_last_first(browser, width, height, language));
  std::vector<std::string> out;
  for (const ScreenLine& line : lay_out_screen(browser, width, height, language)) {
    out.push_back(text_utf8(line.text));
  }
  return out;
}

// At the smallest screen the details and the help scroll to their last line
// with the arrows and the page keys, a mark telling what is shown; in both
// languages.
TEST_F(ScreenLayoutTest, DetailsAndHelpScrollAtTheSmallestScreen) {
  const TreeModel model = model_of(kTree);
  // One way through a panel: `view` opens and closes it, `move` scrolls it, `hidden` must be out
  // of sight at first and be reached, `last` must stand on the bottom line at the end, and `more`
  // is the word shown while lines remain.
  struct Case {
    ReportLanguage language;
    BrowserKey view;
    BrowserKey move;
    std::string_view hidden;  // a line below the first screen
    std::string_view last;
    std::string_view more;
  };
  const Case cases[] = {
      {ReportLanguage::english, BrowserKey::details, BrowserKey::down, "Links", "i, Esc: close",
       "more"},
      {ReportLanguage::english, BrowserKey::details, BrowserKey::page_down, "Device", "i, Esc",
       "more"},
      {ReportLanguage::english, BrowserKey::help, BrowserKey::page_down, "never deletes",
       "?, Esc: close", "more"},
      {ReportLanguage::chinese, BrowserKey::help, BrowserKey::down, "浏览器从不删除",
       "?、Esc：关闭", "更多"},
      {ReportLanguage::chinese, BrowserKey::details, BrowserKey::page_down, "链接数",
       "i、Esc：关闭", "更多"},
  };
  for (const Case& c : cases) {
    Browser browser(model);
    browser.handle(BrowserKey::end, 7);  // the name "twin", a hard link
    // "twin" is chosen because its two links give the details a line to look for. The loop relies
    // on the name being above the last entry.
    while (model.name(browser.selected()) != "twin") {
      browser.handle(BrowserKey::up, 7);
    }
    std::vector<std::string> screen = after(browser, c.view, 40, 10, c.language);
    ASSERT_EQ(screen.size(), 10u);
    EXPECT_THAT(screen, Not(::testing::Contains(HasSubstr(std::string(c.hidden)))));
    // On a screen of 10 lines the scroll mark is on row 8, below the panel's text; a down arrow
    // tells that lines follow, an up arrow that lines came before.
    EXPECT_THAT(screen[8], HasSubstr(std::string(c.more)));
    EXPECT_THAT(screen[8], HasSubstr("\u2193"));
    bool seen = false;
    // The limit of 40 steps makes a panel that does not scroll fail the test instead of running
    // forever.
    for (int step = 0; step < 40 && !seen; ++step) {
      screen = after(browser, c.move, 40, 10, c.language);
      ASSERT_EQ(screen.size(), 10u);
      seen = std::any_of(screen.begin(), screen.end(), [&c](const std::string& line) {
        return line.find(c.hidden) != std::string::npos;
      });
    }
    EXPECT_TRUE(seen) << c.hidden;
    screen = after(browser, BrowserKey::end, 40, 10, c.language);
    EXPECT_THAT(screen[7], HasSubstr(std::string(c.last)));
    EXPECT_THAT(screen[8], HasSubstr("\u2191"));
    EXPECT_THAT(screen[8], Not(HasSubstr("\u2193")));
    // Past the end nothing moves; one step up shows the line before again.
    EXPECT_EQ(after(browser, BrowserKey::down, 40, 10, c.language), screen);
    const std::vector<std::string> up = after(browser, BrowserKey::up, 40, 10, c.language);
    // Moving up by one pushes the text down by one row, so what stood on row 2 is now on row 3.
    EXPECT_EQ(up[3], screen[2]);
    // The list comes back as it was.
    screen = after(browser, c.view, 40, 10, c.language);
    EXPECT_THAT(screen[1], HasSubstr(c.language == ReportLanguage::english ? "Size" : "大小"));
  }
}

// The marks of a tree with a directory that could not be read far below:
// every directory on the way is flagged, the footer says how many.
TEST_F(ScreenLayoutTest, UnreadableDirectoriesAreToldOnEveryAncestor) {
  // The unreadable directory is "/r/a/b/c", three levels below the top, so the mark on the row of
  // "a" has to come from its descendants and not from "a" itself.
  const TreeModel model = model_of(R"([1,2,{},[{"name":"/r"},
[{"name":"a"},[{"name":"b"},[{"name":"c","read_error":true}]],{"name":"f","asize":1,"dsize":1}],
[{"name":"fine"},{"name":"g","asize":1,"dsize":1}]]])");
  Browser browser(model);
  for (const ReportLanguage language : {ReportLanguage::english, ReportLanguage::chinese}) {
    const std::vector<std::string> text = lines(lay_out_screen(browser, 100, 12, language));
    EXPECT_THAT(text, ::testing::Contains(::testing::StartsWith(". ")));
    EXPECT_THAT(text, ::testing::Contains(
                          ::testing::AllOf(::testing::StartsWith("  "), HasSubstr("fine/"))));
    EXPECT_THAT(text[11], HasSubstr(language == ReportLanguage::english
                                        ? " incomplete: 1 directory could not be read, Total"
                                        : " 不完整： 1 个目录无法读取，合计"));
  }
  // A second browser goes into "fine", which has nothing unreadable below it. The footer's count
  // must be that of the directory shown, not of the whole tree.
  const std::vector<std::string> fine = [&] {
    Browser inside(model);
    while (model.name(inside.selected()) != "fine") {
      inside.handle(BrowserKey::down, 5);
    }
    inside.handle(BrowserKey::enter, 5);
    return lines(lay_out_screen(inside, 100, 12, ReportLanguage::english));
  }();
  EXPECT_THAT(fine[11], Not(HasSubstr("incomplete")));
}

// Bars take the colour of the entry's category, the marks that warn the
// warning colour; the rest of a row has none.
TEST_F(ScreenLayoutTest, BarsAreColouredByCategoryAndWarningMarksStandOut) {
  // "big" holds all the counted bytes and so has a full bar. "locked" holds none, so its bar has
  // no cell to colour and its two marks are all that is left.
  const TreeModel model = model_of(R"([1,2,{},[{"name":"/persistent/ostree/data"},
[{"name":"locked","read_error":true}],
{"name":"big","asize":9000,"dsize":9000}]])");
  Browser browser(model);
  const std::vector<ScreenLine> screen = lay_out_screen(browser, 100, 12, ReportLanguage::english);
  const ScreenLine* big = row_named(screen, "big");
  const ScreenLine* locked = row_named(screen, "locked/");
  ASSERT_TRUE(big && locked);
  // Colour 0 means none, so this gathers the coloured runs from left to right, first those of
  // "big", then those of "locked".
  std::vector<std::pair<std::wstring, std::uint8_t>> coloured;
  for (const ScreenLine* line : {big, locked}) {
    for (const TextRun& run : line->text) {
      if (run.colour != 0) {
        coloured.emplace_back(run.text, run.colour);
      }
    }
  }
  // A category's colour is its position in the enum added to a base number; the cast gives it the
  // type that the runs use.
  const auto data =
      static_cast<std::uint8_t>(kCategoryColour + static_cast<unsigned>(Category::data_deploy));
  EXPECT_EQ(coloured,
            (std::vector<std::pair<std::wstring, std::uint8_t>>{{L"#", kWarningColour},  // guarded
                                                                {L"##########", data},
                                                                {L"!#", kWarningColour}}));
}

// m shows, in the category's place, the newest modification time below each
// entry (a file's own), M sorts by it newest first; the details show it.
TEST_F(ScreenLayoutTest, ModificationTimesAreTheNewestBelowEachEntry) {
  // Times are shown in local time, so the zone is fixed to make 1700000000 read 2023-11-14 22:13
  // wherever the test runs. `tzset` makes the C library take up the changed variable, which stays
  // set for the rest of the process.
  ASSERT_EQ(setenv("TZ", "UTC", 1), 0);
  tzset();
  const TreeModel model = model_of(R"([1,2,{},[{"name":"/r","mtime":1000},
[{"name":"old","mtime":1600000000},{"name":"new-inside","asize":1,"dsize":4096,"mtime":1700000000}],
{"name":"recent","asize":9,"dsize":8192,"mtime":1650000000},
{"name":"unknown","asize":1,"dsize":4096}]])");
  // The top's own time is 1000, but the newest time in the tree, that of "new-inside", is carried
  // up to it.
  EXPECT_EQ(model.node(model.top()).mtime, 1700000000u);
  Browser browser(model);
  browser.handle(BrowserKey::toggle_mtime, 5);
  for (const ReportLanguage language : {ReportLanguage::english, ReportLanguage::chinese}) {
    const std::vector<std::string> text = lines(lay_out_screen(browser, 100, 12, language));
    EXPECT_THAT(text[1], HasSubstr(language == ReportLanguage::english ? "Modified" : "修改时间"));
    EXPECT_THAT(text[1], Not(HasSubstr(language == ReportLanguage::english ? "Category" : "类别")));
    EXPECT_THAT(text, ::testing::Contains(HasSubstr("        1 2023-11-14 22:13 old/")));
    EXPECT_THAT(text, ::testing::Contains(HasSubstr("2022-04-15 05:20 recent")));
    // A file without a time leaves its cells blank: 9 for the file count, which plain files do not
    // show, 17 for the time with the space before it, and 1 before the name make 27.
    EXPECT_THAT(text, ::testing::Contains(HasSubstr("%" + std::string(27, ' ') + "unknown")));
  }
  // At the smallest screen the time stays and the name keeps what is left.
  EXPECT_THAT(lines(lay_out_screen(browser, 40, 10, ReportLanguage::english))[2],
              HasSubstr("2022-04-15 05:20 rec"));
  browser.handle(BrowserKey::sort_mtime, 5);
  std::vector<std::string> order;
  for (const NodeId id : browser.entries()) {
    order.emplace_back(model.name(id));
  }
  // "old" comes first because of the newer file inside it, not its own time of 1600000000;
  // "unknown" has no time and goes last.
  EXPECT_EQ(order, (std::vector<std::string>{"old", "recent", "unknown"}));
  EXPECT_THAT(lines(lay_out_screen(browser, 100, 12, ReportLanguage::english))[11],
              HasSubstr("sorted by modified"));
  browser.handle(BrowserKey::home, 5);
  browser.handle(BrowserKey::details, 5);
  EXPECT_THAT(lines(lay_out_screen(browser, 100, 30, ReportLanguage::english)),
              ::testing::Contains(HasSubstr("Modified      2023-11-14 22:13 (newest below)")));
  EXPECT_THAT(lines(lay_out_screen(browser, 100, 30, ReportLanguage::chinese)),
              ::testing::Contains(HasSubstr("2023-11-14 22:13 （其下最新）")));
}

// d counts the directories' own blocks, as du does: an emptied directory
// that still holds 39.9 MiB shows them, and so does every directory above.
TEST_F(ScreenLayoutTest, DirectoriesOwnBlocksCountWithD) {
  // Here the directories have sizes of their own, unlike in the other trees. "f" is the one file,
  // so without these blocks the total is its 1024 bytes and "a" counts as empty.
  const TreeModel model = model_of(R"([1,2,{},[{"name":"/r","asize":4096,"dsize":4096},
[{"name":"a","asize":4096,"dsize":4096},
 [{"name":"emptied","asize":41836544,"dsize":41836544}]],
{"name":"f","asize":1000,"dsize":1024}]])");
  Browser browser(model);
  std::vector<std::string> text = lines(lay_out_screen(browser, 100, 12, ReportLanguage::english));
  EXPECT_THAT(
      text, ::testing::Contains(HasSubstr("  0 B [          ]   0.0%        0 other          a/")));
  EXPECT_THAT(text[11], HasSubstr("Total 1.00 KiB physical,"));
  browser.handle(BrowserKey::directory_blocks, 5);
  text = lines(lay_out_screen(browser, 100, 12, ReportLanguage::english));
  // "a" now has 4096 + 41836544 = 41840640 bytes and moves above "f". Its file count stays 0,
  // since directories add blocks but no files.
  EXPECT_THAT(text[2], HasSubstr("39.90 MiB [##########] 100.0%        0 other          a/"));
  // 4096 + 4096 + 41836544 + 1024 bytes.
  EXPECT_THAT(text[11], HasSubstr("Total 39.91 MiB physical with directories,"));
  EXPECT_THAT(lines(lay_out_screen(browser, 100, 12, ReportLanguage::chinese))[11],
              HasSubstr("物理（含目录）"));
  // "f" was selected as the largest entry before the key. The selection follows the entry to its
  // new row instead of staying on the first one.
  EXPECT_EQ(model.name(browser.selected()), "f") << "the selection stays";
  browser.handle(BrowserKey::home, 5);
  browser.handle(BrowserKey::details, 5);
  text = lines(lay_out_screen(browser, 100, 30, ReportLanguage::english));
  // The details keep the two figures apart: the physical size still counts files alone, and the
  // directories' blocks have a line of their own.
  EXPECT_THAT(text, ::testing::Contains(HasSubstr("Physical size 0 B (0 bytes)")));
  EXPECT_THAT(text, ::testing::Contains(HasSubstr("With dirs     39.90 MiB (41840640 bytes)")));
  // The logical view is left as it was.
  browser.handle(BrowserKey::close, 5);
  browser.handle(BrowserKey::toggle_size, 5);
  EXPECT_EQ(browser.size_kind(), SizeKind::logical);
  browser.handle(BrowserKey::toggle_size, 5);
  // Switching to logical sizes and back returns to the physical view that was in use, so the
  // choice made with d is remembered.
  EXPECT_EQ(browser.size_kind(), SizeKind::physical_with_directories);
}

}  // namespace
}  // namespace koru
