/*
 * Drives the directory browser key by key over small trees written as JSON text and checks the
 * selection, directory, order, view, scroll position and search text that result. The tests parse
 * a tree with model_of, build a fresh Browser on it and feed keys to handle, whose result is true
 * while browsing goes on and false once quit ends it. The number passed with a key is the count of
 * rows on screen, which sets how far a page key moves. One test asks for categories and guards by
 * path instead of pressing keys.
 */
#include "browse/browser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "model_text.h"

namespace koru {
namespace {

// On disk, ostree adds up to 8192 + 4096 = 12288 bytes, between big with 73728 and the two entries
// of 512, so the size order is big, ostree, overlay, small. By logical size ostree has 5000 + 100
// = 5100 bytes, still behind big with 70000. Several tests rely on these ranks, so a changed size
// here can move the names they expect.
constexpr std::string_view kTree = R"([1,2,{},[{"name":"/persistent"},
[{"name":"ostree"},
 [{"name":"data"},{"name":"deploy.img","asize":5000,"dsize":8192}],
 [{"name":"repo"},{"name":"objects","asize":100,"dsize":4096}]],
[{"name":"overlay"},[{"name":"data"},[{"name":"tmp"},{"name":"t","dsize":512}]]],
{"name":"small","asize":1,"dsize":512},
{"name":"big","asize":70000,"dsize":73728}]])";

std::string selected_name(const Browser& browser) {
  return std::string(browser.model().name(browser.selected()));
}

TEST(Browser, MovesThroughTheTreeWithoutLosingItsPlace) {
  const TreeModel model = model_of(kTree);
  Browser browser(model);
  EXPECT_EQ(selected_name(browser), "big");  // largest first
  EXPECT_TRUE(browser.handle(BrowserKey::enter, 5));
  EXPECT_EQ(browser.directory(), model.top()) << "a file is not entered";
  browser.handle(BrowserKey::down, 5);
  EXPECT_EQ(selected_name(browser), "ostree");
  browser.handle(BrowserKey::enter, 5);
  EXPECT_EQ(model.path(browser.directory()), "/persistent/ostree");
  EXPECT_EQ(selected_name(browser), "data");
  browser.handle(BrowserKey::back, 5);
  EXPECT_EQ(browser.directory(), model.top());
  EXPECT_EQ(selected_name(browser), "ostree") << "back selects where it came from";
  browser.handle(BrowserKey::back, 5);
  EXPECT_EQ(browser.directory(), model.top()) << "nothing above the top";

  // big, ostree, then overlay and small of one size, by name.
  browser.handle(BrowserKey::end, 5);
  EXPECT_EQ(selected_name(browser), "small");
  browser.handle(BrowserKey::down, 5);
  EXPECT_EQ(selected_name(browser), "small");
  // Two rows up from the last of four entries: index 3 - 2 = 1, which is ostree. The page of 100
  // below stops at the last entry.
  browser.handle(BrowserKey::page_up, 2);
  EXPECT_EQ(selected_name(browser), "ostree");
  browser.handle(BrowserKey::page_down, 100);
  EXPECT_EQ(selected_name(browser), "small");
  browser.handle(BrowserKey::home, 5);
  EXPECT_EQ(selected_name(browser), "big");
  browser.handle(BrowserKey::up, 5);
  EXPECT_EQ(selected_name(browser), "big");
  EXPECT_FALSE(browser.handle(BrowserKey::quit, 5));
}

TEST(Browser, SortKeysKeepTheSelectionAndTurnTheOrderRound) {
  const TreeModel model = model_of(kTree);
  Browser browser(model);
  browser.handle(BrowserKey::down, 5);  // ostree
  browser.handle(BrowserKey::sort_name, 5);
  EXPECT_EQ(browser.order(), (SortOrder{SortKey::name, false}));
  EXPECT_EQ(selected_name(browser), "ostree");
  // By name the order is big, ostree, overlay, small, so ostree is at index 1 here too; the same
  // key pressed again reverses the list and puts small first.
  EXPECT_EQ(selected_name(browser), std::string(model.name(browser.entries()[1])));
  browser.handle(BrowserKey::sort_name, 5);
  EXPECT_EQ(browser.order(), (SortOrder{SortKey::name, true}));
  EXPECT_EQ(std::string(model.name(browser.entries().front())), "small");
  // ostree holds two files and overlay one, so ostree leads by count.
  browser.handle(BrowserKey::sort_count, 5);
  EXPECT_EQ(std::string(model.name(browser.entries().front())), "ostree");
  // Back to the size order first; after the toggle it ranks logical bytes, 70000 for big against
  // 5100 for ostree.
  browser.handle(BrowserKey::sort_size, 5);
  browser.handle(BrowserKey::toggle_size, 5);
  EXPECT_EQ(browser.size_kind(), SizeKind::logical);
  EXPECT_EQ(std::string(model.name(browser.entries().front())), "big");
  EXPECT_EQ(std::string(model.name(browser.entries()[1])), "ostree");
}

TEST(Browser, DetailsAndHelpCloseWithTheirKeys) {
  const TreeModel model = model_of(kTree);
  Browser browser(model);
  browser.handle(BrowserKey::details, 5);
  EXPECT_EQ(browser.view(), BrowserView::details);
  browser.handle(BrowserKey::down, 5);
  EXPECT_EQ(selected_name(browser), "big") << "keys wait while the details are shown";
  browser.handle(BrowserKey::details, 5);
  EXPECT_EQ(browser.view(), BrowserView::list);
  browser.handle(BrowserKey::help, 5);
  EXPECT_EQ(browser.view(), BrowserView::help);
  browser.handle(BrowserKey::close, 5);
  EXPECT_EQ(browser.view(), BrowserView::list);
  browser.handle(BrowserKey::help, 5);
  EXPECT_FALSE(browser.handle(BrowserKey::quit, 5));
}

TEST(Browser, ScrollsToKeepTheSelectionOnScreen) {
  const TreeModel model = model_of(kTree);
  Browser browser(model);
  // The selection goes to index 3; with two rows, the window that ends on it starts at index 2.
  browser.handle(BrowserKey::end, 2);
  browser.fit_rows(2);
  EXPECT_EQ(browser.first_shown(), 2u);
  browser.handle(BrowserKey::home, 2);
  browser.fit_rows(2);
  EXPECT_EQ(browser.first_shown(), 0u);
  browser.handle(BrowserKey::end, 2);
  // All four entries fit in ten rows, so the offset returns to 0 although the last entry is still
  // selected.
  browser.fit_rows(10);
  EXPECT_EQ(browser.first_shown(), 0u) << "no empty rows while entries are hidden above";
}

// The category is the scan's: the path's own, or its scan root's when no
// rule claims the path; the guard of the recommendations covers the
// deployment data directories.
TEST(Browser, CategoryAndGuardComeFromTheScannersRules) {
  const TreeModel model = model_of(kTree);
  Browser browser(model);
  const struct {
    std::string path;
    Category category;
    bool guarded;
  } cases[] = {
      {"/persistent/ostree/data", Category::data_deploy, true},
      {"/persistent/ostree/data/deploy.img", Category::data_deploy, true},
      {"/persistent/ostree/repo", Category::other, false},
      {"/persistent/overlay/data/tmp/t", Category::other, true},
      {"/persistent/overlay/data", Category::mod_layer, true},
      {"/persistent/big", Category::other, false},
  };
  // Category and guard are separate answers: /persistent/overlay/data/tmp/t takes the category
  // other, yet it is guarded like the data directory above it.
  for (const auto& entry : cases) {
    const NodeId id = find_node(model, entry.path);
    ASSERT_NE(id, kNoNode) << entry.path;
    EXPECT_EQ(browser.category(id, entry.path), entry.category) << entry.path;
    EXPECT_EQ(browser.guarded(entry.path), entry.guarded) << entry.path;
  }
  // Below a scan root that is claimed, an unclaimed path takes the root's category.
  const TreeModel layer =
      model_of(R"([1,2,{},[{"name":"/persistent/overlay/data"},[{"name":"tmp"},{"name":"f"}]]])");
  Browser layer_browser(layer);
  EXPECT_EQ(layer_browser.category(find_node(layer, "/persistent/overlay/data/tmp/f"),
                                   "/persistent/overlay/data/tmp/f"),
            Category::mod_layer);
}

// Largest first, the list is .cache, photo-2024.jpg, notes.txt, .bashrc, photo-2025.jpg, 数据. The
// dot names stand among the others, so hiding them shifts the positions of the rest.
constexpr std::string_view kDotTree = R"([1,2,{},[{"name":"/h"},
{"name":".cache","asize":9000,"dsize":9000},
{"name":"notes.txt","asize":500,"dsize":500},
{"name":".bashrc","asize":300,"dsize":300},
{"name":"photo-2024.jpg","asize":7000,"dsize":7000},
{"name":"photo-2025.jpg","asize":100,"dsize":100},
{"name":"数据","asize":50,"dsize":50}]])";

std::vector<std::string> names(const Browser& browser) {
  std::vector<std::string> out;
  for (const NodeId id : browser.entries()) {
    out.emplace_back(browser.model().name(id));
  }
  return out;
}

TEST(Browser, DotKeyHidesAndShowsNamesStartingWithADot) {
  const TreeModel model = model_of(kDotTree);
  Browser browser(model);
  EXPECT_EQ(names(browser).size(), 6u);
  browser.handle(BrowserKey::down, 5);
  browser.handle(BrowserKey::down, 5);  // notes.txt
  // notes.txt moves from index 2 to index 1 once .cache is gone, so the selection has to follow
  // the entry and not the position.
  browser.handle(BrowserKey::hidden, 5);
  EXPECT_TRUE(browser.hiding_dot_names());
  EXPECT_EQ(names(browser),
            (std::vector<std::string>{"photo-2024.jpg", "notes.txt", "photo-2025.jpg", "数据"}));
  EXPECT_EQ(selected_name(browser), "notes.txt") << "the selection stays";
  browser.handle(BrowserKey::hidden, 5);
  EXPECT_EQ(names(browser).size(), 6u);
  EXPECT_EQ(selected_name(browser), "notes.txt");
}

// Each case: the keys typed after "/", then how many times n follows, and
// the name selected in the end.
TEST(Browser, SearchJumpsToTheNextNameHoldingTheTextAndNGoesOn) {
  const TreeModel model = model_of(kDotTree);
  struct Case {
    std::u32string typed;
    int again;
    std::string selected;
    bool missed;
  };
  const Case cases[] = {
      {U"photo", 0, "photo-2024.jpg", false},
      {U"photo", 1, "photo-2025.jpg", false},
      {U"photo", 2, "photo-2024.jpg", false},  // round to the first again
      {U"bash", 0, ".bashrc", false},
      {U"数", 0, "数据", false},
      {U"nq", 0, ".cache", true},  // no match: the selection stays
      {U"txt", 3, "notes.txt", false},
  };
  // A fresh browser for each case, so that every search begins with .cache selected, the size
  // order and no earlier search set. None of the texts occurs in .cache, so a selection still
  // there means that nothing matched.
  for (const Case& c : cases) {
    Browser browser(model);
    browser.handle(BrowserKey::search, 5);
    EXPECT_TRUE(browser.typing_search());
    for (const char32_t typed : c.typed) {
      browser.type(typed);
    }
    EXPECT_TRUE(browser.handle(BrowserKey::enter, 5)) << "q, Enter and n are text here";
    EXPECT_FALSE(browser.typing_search());
    for (int i = 0; i < c.again; ++i) {
      // While a search is set, the key that otherwise sorts by name goes to the next match. For
      // txt, which only one name holds, each of the three steps comes round to notes.txt again.
      browser.handle(BrowserKey::sort_name, 5);
    }
    EXPECT_EQ(selected_name(browser), c.selected);
    EXPECT_EQ(browser.search_missed(), c.missed);
    EXPECT_EQ(browser.order().key, SortKey::size) << "n looks on while a search is set";
    // Escape ends the search; n sorts by name again.
    browser.handle(BrowserKey::close, 5);
    browser.handle(BrowserKey::sort_name, 5);
    EXPECT_EQ(browser.order().key, SortKey::name);
  }
}

TEST(Browser, SearchTextTakesBackspaceAndEscape) {
  const TreeModel model = model_of(kDotTree);
  Browser browser(model);
  browser.handle(BrowserKey::search, 5);
  for (const char32_t typed : std::u32string(U"q数x")) {
    browser.type(typed);
  }
  // While typing, the key that otherwise leaves the directory deletes one whole character: first
  // x, then 数, which takes three bytes in UTF-8, so that q is left and not a broken sequence.
  EXPECT_TRUE(browser.handle(BrowserKey::back, 5));
  EXPECT_EQ(browser.search_text(), "q数");
  browser.handle(BrowserKey::back, 5);
  EXPECT_EQ(browser.search_text(), "q");
  EXPECT_TRUE(browser.handle(BrowserKey::quit, 5)) << "no key ends the browsing while typing";
  // Close drops the text along with the typing and leaves the selection on the first entry; after
  // it, quit ends the browsing again.
  browser.handle(BrowserKey::close, 5);
  EXPECT_FALSE(browser.typing_search());
  EXPECT_EQ(browser.search_text(), "");
  EXPECT_EQ(selected_name(browser), ".cache");
  EXPECT_FALSE(browser.handle(BrowserKey::quit, 5));
}

}  // namespace
}  // namespace koru
