/*
 * Lays out the browser's screen as styled lines, without drawing or changing the browser.
 * lay_out_screen puts a title, a heading, the body and a footer one below the other; the body is
 * either the list of entries or a window on the details or help panel, filled up to the rows
 * entry_rows gives. Widths come from one set of column constants, which heading and rows share.
 * panel_last_first builds the same panel lines to tell how far it can scroll, so both must be
 * given the same width, height and language.
 */
#include "browse/screen_layout.h"

#include <algorithm>
#include <ctime>
#include <cwchar>
#include <string>

#include "browse/browser_labels.h"
#include "browse/size_text.h"
#include "report/category_label.h"
#include "report/quantity.h"

namespace koru {
namespace {

constexpr int kBarCells = 10;

Text text_of(std::string_view utf8) {
  return plain_text(utf8);
}

Text joined(std::initializer_list<Text> parts) {
  Text text;
  for (const Text& part : parts) {
    append_text(text, part);
  }
  return text;
}

ScreenLine line_of(Text text, int width, LineStyle style = LineStyle::normal) {
  return ScreenLine{pad_text(text, width), style};
}

// The path of an entry of the directory whose path is `directory_path`.
std::string child_path(const std::string& directory_path, std::string_view name) {
  // A path that ends in a slash gets no second one: "/" and "usr" give "/usr", while "/usr" and
  // "lib" give "/usr/lib".
  std::string path = directory_path;
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  path += name;
  return path;
}

// The flag cells before a name: what kind of entry it is, and whether it
// may not be deleted by hand.
std::string flags_of(const Node& node, bool guarded) {
  // One cell holds one mark, so the order of the tests is a ranking: an unreadable directory shows
  // '!' even when others below it are unreadable too, and '.' comes before the marks for kind and
  // exclusion. Excluded entries must be tested before '@', because they lack the regular flag and
  // would pass for special files.
  char kind = ' ';
  if (node.is(kNodeReadError)) {
    kind = '!';
  } else if (node.has(kMarkUnreadableBelow)) {
    kind = '.';
  } else if (node.is(kNodeOtherFilesystem)) {
    kind = '>';
  } else if (node.is(kNodeExcluded)) {
    kind = '<';
  } else if (!node.is(kNodeDirectory) && !node.is(kNodeRegular)) {
    kind = '@';
  } else if (node.is(kNodeCountedElsewhere)) {
    kind = 'H';
  }
  // Two characters in either case, matching kFlagsCells.
  return {kind, guarded ? '#' : ' '};
}

// True when the bytes of a node count in its directory's figures: a
// directory, or a regular file charged here. A second name of a hard-linked
// file and a symbolic link, device, pipe or socket add nothing.
bool counts(const Node& node) {
  return node.is(kNodeDirectory) || (node.is(kNodeRegular) && !node.is(kNodeCountedElsewhere));
}

// A bar of `part` against `largest`: rounded to whole cells, empty when the
// part is under one cell, so that a small entry beside a huge one does not
// look like a tenth of it.
std::string bar_of(std::uint64_t part, std::uint64_t largest) {
  // With a largest of 1000, a part of 95 is 0.95 cells and stays empty, 149 gives one cell and 150
  // gives two. The product is taken in floating point, since ten times a large byte count would
  // overflow 64 bits. A largest of 0 leaves the bar empty and avoids the division.
  int cells = 0;
  if (largest > 0) {
    const long double exact = static_cast<long double>(part) * kBarCells / largest;
    cells = exact < 1.0L ? 0 : static_cast<int>(exact + 0.5L);
  }
  // Keeps both repeat counts below from going negative, so the bar has the same width for any
  // input.
  cells = std::clamp(cells, 0, kBarCells);
  return "[" + std::string(static_cast<std::size_t>(cells), '#') +
         std::string(static_cast<std::size_t>(kBarCells - cells), ' ') + "]";
}

std::string share_of(std::uint64_t part, std::uint64_t whole) {
  return format_fixed(share_percent(part, whole), 1) + "%";
}

// The flag cells with the marks that warn in the warning colour.
Text flags_text(const std::string& flags) {
  Text text;
  for (const char flag : flags) {
    const bool warns = flag == '!' || flag == '.' || flag == '#';
    append_text(text, coloured(text_of(std::string(1, flag)), warns ? kWarningColour : 0));
  }
  return text;
}

// The bar with its cells in the colour of the entry's category.
Text bar_text(const std::string& bar, Category category) {
  // Finds where the filled cells end, starting after the bracket: "[###       ]" gives 4, so three
  // cells are coloured. A full bar works too, as the closing bracket ends the search.
  const std::size_t cells = bar.find_first_not_of('#', 1);
  Text text = text_of("[");
  append_text(
      text, coloured(text_of(bar.substr(1, cells - 1)),
                     static_cast<std::uint8_t>(kCategoryColour + static_cast<unsigned>(category))));
  append_text(text, text_of(bar.substr(cells)));
  return text;
}

// Which columns fit a screen of `width` cells, the name keeping 16 at least.
struct Columns {
  // Everything is on at first; columns_for switches columns off until the rest fits.
  bool bar = true;
  bool share = true;
  bool files = true;
  bool category = true;
  bool mtime = false;  // in the category's place, while the times are shown
};
constexpr int kFlagsCells = 2;
constexpr int kSizeCells = kSizeTextCells;
// The ten cells, two brackets and the space after them.
constexpr int kBarColumn = kBarCells + 3;
// Just wide enough for "100.0%".
constexpr int kShareCells = 6;
constexpr int kFilesCells = 8;
constexpr int kCategoryCells = 14;
constexpr int kMinNameCells = 16;
constexpr int kMtimeCells = 16;  // "2026-12-31 23:59"

// The cells a row takes before its name. Each "+ 1" is the space after a column; the bar has its
// space inside kBarColumn. Heading and rows must write the same columns with the same spaces, or
// the names no longer line up.
int fixed_cells(const Columns& columns) {
  return kFlagsCells + kSizeCells + 1 + (columns.bar ? kBarColumn : 0) +
         (columns.share ? kShareCells + 1 : 0) + (columns.files ? kFilesCells + 1 : 0) +
         (columns.category ? kCategoryCells + 1 : 0) + (columns.mtime ? kMtimeCells + 1 : 0);
}

Columns columns_for(int width, bool mtime) {
  Columns columns;
  columns.mtime = mtime;
  columns.category = !mtime;
  // The order of sacrifice, least needed first. Beside the size column and the 16 cells of the
  // name, the full set with categories needs 47 cells; dropping the files leaves 38, the bar 25,
  // the category 10 and the share 3. The width is tested before each drop, so no column goes
  // without need. With times shown the category is off already, its turn changes nothing, and the
  // time column itself is never dropped.
  bool* dropped[] = {&columns.files, &columns.bar, &columns.category, &columns.share};
  for (bool* column : dropped) {
    if (fixed_cells(columns) + kMinNameCells <= width) {
      break;
    }
    *column = false;
  }
  return columns;
}

// A modification time in local time, "2026-12-31 23:59"; empty when unknown.
std::string time_text(std::uint32_t seconds) {
  // A stored time of 0 means unknown, so 1970-01-01 is not shown for it.
  if (seconds == 0) {
    return {};
  }
  const auto when = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) {
    return {};
  }
  char text[32] = {};
  return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) > 0 ? std::string(text)
                                                                        : std::string();
}

// Splits `text` into lines of at most `width` cells.
std::vector<Text> wrap(const Text& text, int width) {
  // Starts with one empty line, so an empty value still yields a line and its label is shown.
  std::vector<Text> lines(1);
  int used = 0;
  for (const TextRun& run : text) {
    for (const wchar_t c : run.text) {
      // wcwidth gives -1 for a character that cannot be printed; it is taken as 0 cells, so it
      // cannot shrink the count.
      const int cells = std::max(wcwidth(c), 0);
      // The break comes before the character that would overflow: with a width of 5 the sixth
      // narrow character opens a new line. A character wider than the whole line stays on it when
      // the line is empty, which avoids a blank line before it.
      if (used + cells > width && used > 0) {
        lines.emplace_back();
        used = 0;
      }
      // Each character keeps the escape setting of its run, so the marking survives a break in the
      // middle of a run.
      append_text(lines.back(), Text{TextRun{std::wstring(1, c), run.escape}});
      used += cells;
    }
  }
  return lines;
}

std::string device_text(std::uint64_t dev) {
  // The Linux layout of a device number: the major number lies in bits 8 to 19 and 44 to 63, the
  // minor in bits 0 to 7 and 20 to 43. For example 2049, or 0x801, gives "8:1".
  const std::uint64_t major = ((dev >> 8) & 0xfff) | ((dev >> 32) & 0xfffff000);
  const std::uint64_t minor = (dev & 0xff) | ((dev >> 12) & 0xffffff00);
  return std::to_string(major) + ":" + std::to_string(minor);
}

// What the footer and the details say of a tree with `unreadable`
// directories that could not be read.
std::string incomplete_text(std::uint64_t unreadable, ReportLanguage language) {
  return std::string(kBrowserWords.incomplete.in(language)) + " " + std::to_string(unreadable) +
         " " +
         std::string(
             (unreadable == 1 ? kBrowserWords.unreadable_one : kBrowserWords.unreadable_many)
                 .in(language));
}

std::string exact_size(std::uint64_t bytes, ReportLanguage language) {
  return size_text(bytes) + " (" + byte_count_words(bytes, language) + ")";
}

std::vector<ScreenLine> details_lines(const Browser& browser, int width, ReportLanguage language) {
  const TreeModel& model = browser.model();
  const NodeId id = browser.selected();
  // Needs a selected entry; panel_lines tests for kNoNode before it calls here.
  const Node& node = model.node(id);
  const std::string path = model.path(id);

  // Labels padded to one column, the values wrapped beside them.
  constexpr int kLabelCells = 14;
  std::vector<ScreenLine> lines;
  const auto field = [&](std::string_view label, const Text& value,
                         LineStyle style = LineStyle::normal) {
    // A leading space, a label of 13 cells and a space come before the value, so a width of 80
    // leaves 65 cells for it. At least one cell is kept, however narrow the screen.
    const int room = std::max(width - kLabelCells - 1, 1);
    bool first = true;
    for (const Text& part : wrap(value, room)) {
      Text line{TextRun{L" ", false}};
      // Only the first line carries the label; the lines that follow get blanks of the same width,
      // so the value stays in its column.
      append_text(line, pad_text(first ? text_of(label) : Text{}, kLabelCells - 1));
      line.push_back(TextRun{L" ", false});
      append_text(line, part);
      lines.push_back(line_of(line, width, style));
      first = false;
    }
  };
  lines.push_back(line_of(text_of(" " + std::string(kBrowserWords.details_title.in(language))),
                          width, LineStyle::heading));
  field(kBrowserWords.path.in(language), safe_text(path));
  field(kBrowserWords.type.in(language),
        text_of((node.is(kNodeDirectory) ? kBrowserWords.directory
                 : node.is(kNodeRegular) ? kBrowserWords.regular_file
                                         : kBrowserWords.other_file)
                    .in(language)));
  field(kBrowserWords.physical_size.in(language), text_of(exact_size(node.physical, language)));
  field(kBrowserWords.logical_size.in(language), text_of(exact_size(node.logical, language)));
  if (node.is(kNodeDirectory)) {
    // The physical size above leaves out the blocks of the directories themselves; this figure
    // adds them, the directory's own included.
    field(kBrowserWords.with_directories.in(language),
          text_of(exact_size(size_of(node, SizeKind::physical_with_directories), language)));
  }
  if (node.is(kNodeDirectory)) {
    field(kBrowserWords.files.in(language), text_of(std::to_string(node.files)));
  }
  field(kBrowserWords.category.in(language),
        text_of(category_label(browser.category(id, path), language)));
  // For a directory the builder has raised this time to the newest found below it, hence the added
  // words.
  if (node.mtime != 0) {
    field(kBrowserWords.modified.in(language),
          text_of(time_text(node.mtime) +
                  (node.is(kNodeDirectory)
                       ? " " + std::string(kBrowserWords.newest_below.in(language))
                       : std::string())));
  }
  std::string device = device_text(model.device_number(id));
  field(kBrowserWords.device.in(language), text_of(device));
  if (!model.device_mount(id).empty()) {
    field(kBrowserWords.mount.in(language), safe_text(model.device_mount(id)));
  }
  if (node.is(kNodeHardLink)) {
    Text links = text_of(std::to_string(node.nlink) + "; ");
    // Three outcomes: this name carries the bytes, another one does and its path is shown, or no
    // name in the model is charged.
    const NodeId charged = model.charged_link(id);
    if (charged == id) {
      append_text(links, text_of(kBrowserWords.counted_here.in(language)));
    } else if (charged == kNoNode) {
      append_text(links, text_of(kBrowserWords.counted_nowhere.in(language)));
    } else {
      append_text(links, text_of(std::string(kBrowserWords.counted_at.in(language)) + " "));
      append_text(links, safe_text(model.path(charged)));
    }
    field(kBrowserWords.links.in(language), links);
  }
  // Unlike the single flag cell of the list, the details show each mark that applies, so '!' and
  // '.' may both appear.
  if (node.is(kNodeReadError)) {
    field("!", text_of(kBrowserWords.read_error.in(language)), LineStyle::warning);
  }
  if (node.has(kMarkUnreadableBelow)) {
    field(".", text_of(incomplete_text(model.unreadable_directories(id), language)),
          LineStyle::warning);
  }
  if (node.is(kNodeOtherFilesystem)) {
    field(">", text_of(kBrowserWords.other_filesystem.in(language)));
  }
  if (node.is(kNodeExcluded)) {
    field("<", text_of(kBrowserWords.excluded.in(language)));
  }
  if (browser.guarded(path)) {
    field("#", text_of(kBrowserWords.guarded.in(language)), LineStyle::warning);
  }
  lines.push_back(line_of({}, width));
  lines.push_back(
      line_of(text_of(" " + std::string(kBrowserWords.close_hint.in(language))), width));
  return lines;
}

std::vector<ScreenLine> help_lines(int width, ReportLanguage language) {
  std::vector<ScreenLine> lines;
  lines.push_back(line_of(text_of(" " + std::string(kBrowserWords.help_title.in(language))), width,
                          LineStyle::heading));
  for (const Localized& help : kBrowserWords.help_lines) {
    lines.push_back(line_of(text_of(" " + std::string(help.in(language))), width));
  }
  return lines;
}

// The whole of the details or the help, whichever is open (none in the list).
std::vector<ScreenLine> panel_lines(const Browser& browser, int width, ReportLanguage language) {
  // Details without a selected entry, as in an empty directory, give no lines, and the screen pads
  // the body with blanks.
  if (browser.view() == BrowserView::details && browser.selected() != kNoNode) {
    return details_lines(browser, width, language);
  }
  if (browser.view() == BrowserView::help) {
    return help_lines(width, language);
  }
  return {};
}

// The first line of the panel's last screen of `rows` rows: when it is
// longer than the screen, one row holds the "more" mark.
std::size_t last_first_of(std::size_t lines, int rows) {
  // A panel of 30 lines on 20 rows shows 19 at a time beside the mark, so its last screen begins
  // at index 11. With 20 lines it fits whole, needs no mark and cannot scroll.
  const auto room = static_cast<std::size_t>(std::max(rows, 1));
  if (lines <= room) {
    return 0;
  }
  return lines - std::max<std::size_t>(room - 1, 1);
}

// The rows of the panel from the browser's first line on, with the mark
// telling where more lies and which lines are shown.
std::vector<ScreenLine> panel_window(const Browser& browser, std::vector<ScreenLine> lines,
                                     int width, int rows, ReportLanguage language) {
  const auto room = static_cast<std::size_t>(std::max(rows, 1));
  if (lines.size() <= room) {
    return lines;
  }
  const std::size_t shown = std::max<std::size_t>(room - 1, 1);
  // Limits the stored position again here, so that a panel that has become shorter still fills its
  // window.
  const std::size_t first = std::min(browser.panel_first(), last_first_of(lines.size(), rows));
  const std::size_t end = std::min(first + shown, lines.size());
  std::vector<ScreenLine> window(lines.begin() + static_cast<std::ptrdiff_t>(first),
                                 lines.begin() + static_cast<std::ptrdiff_t>(end));
  // The arrows tell on which sides lines are hidden. Indexes count from 0 and the text from 1:
  // first 11 and end 30 of 30 lines read "12-30/30", with the up arrow alone.
  const std::string arrows =
      std::string(first > 0 ? "\u2191" : "") + (end < lines.size() ? "\u2193" : "");
  window.push_back(
      line_of(text_of(" " + arrows + " " + std::string(kBrowserWords.more.in(language)) + " " +
                      std::to_string(first + 1) + "-" + std::to_string(end) + "/" +
                      std::to_string(lines.size())),
              width, LineStyle::heading));
  return window;
}

}  // namespace

std::size_t panel_last_first(const Browser& browser, int width, int height,
                             ReportLanguage language) {
  // The same test as in lay_out_screen: no panel is drawn on so small a screen, so there is
  // nothing to scroll.
  if (width < kMinScreenWidth || height < kMinScreenHeight) {
    return 0;
  }
  // The panel is laid out in full just to be counted, as the number of lines depends on how the
  // values wrap at this width.
  return last_first_of(panel_lines(browser, width, language).size(), entry_rows(height));
}

std::vector<ScreenLine> lay_out_screen(const Browser& browser, int width, int height,
                                       ReportLanguage language) {
  std::vector<ScreenLine> screen;
  if (width < kMinScreenWidth || height < kMinScreenHeight) {
    // The message takes the first row and blanks the others, so what was drawn before does not
    // remain. A height of 0 gives no lines.
    for (int row = 0; row < height; ++row) {
      screen.push_back(
          line_of(row == 0 ? text_of(kBrowserWords.too_small.in(language)) : Text{}, width));
    }
    return screen;
  }
  const TreeModel& model = browser.model();
  const NodeId directory = browser.directory();
  const Node& current = model.node(directory);
  const std::string directory_path = model.path(directory);
  const SizeKind kind = browser.size_kind();
  const int rows = entry_rows(height);

  // Title: the path, its end kept, and what is known about the directory.
  Text title{TextRun{L" ", false}};
  Text notes;
  if (current.is(kNodeReadError)) {
    append_text(notes, text_of("  [! " + std::string(kBrowserWords.read_error.in(language)) + "]"));
  }
  if (browser.guarded(directory_path)) {
    append_text(notes, text_of("  [# " + std::string(kBrowserWords.guarded.in(language)) + "]"));
  }
  if (browser.hiding_dot_names()) {
    append_text(notes, text_of("  [. " + std::string(kBrowserWords.dot_hidden.in(language)) + "]"));
  }
  // The path gets what the notes leave, but at least half the screen: at a width of 80, notes of
  // 20 cells leave it 59, while notes of 60 would leave 19 and it gets 40.
  append_text(title, fit_text(safe_text(directory_path),
                              std::max(width - 1 - text_width(notes), width / 2), true));
  append_text(title, notes);
  screen.push_back(line_of(title, width, LineStyle::title));

  const Columns columns = columns_for(width, browser.showing_mtime());
  // What remains for the name. It can fall below 16 cells when even the narrowest set of columns
  // does not fit.
  const int name_cells = width - fixed_cells(columns);
  Text heading =
      joined({pad_text({}, kFlagsCells),
              pad_text(text_of(kBrowserWords.size.in(language)), kSizeCells, true), text_of(" ")});
  // The columns come in the order the rows below write them; a change to one must be made in both.
  if (columns.bar) {
    append_text(heading, pad_text({}, kBarColumn));
  }
  if (columns.share) {
    append_text(heading,
                joined({pad_text(text_of(kBrowserWords.share.in(language)), kShareCells, true),
                        text_of(" ")}));
  }
  if (columns.files) {
    append_text(heading,
                joined({pad_text(text_of(kBrowserWords.files.in(language)), kFilesCells, true),
                        text_of(" ")}));
  }
  if (columns.category) {
    append_text(heading,
                joined({pad_text(text_of(kBrowserWords.category.in(language)), kCategoryCells),
                        text_of(" ")}));
  }
  if (columns.mtime) {
    append_text(heading,
                joined({pad_text(text_of(kBrowserWords.modified.in(language)), kMtimeCells),
                        text_of(" ")}));
  }
  append_text(heading, text_of(kBrowserWords.name.in(language)));
  screen.push_back(line_of(heading, width, LineStyle::heading));

  std::vector<ScreenLine> body;
  if (browser.view() != BrowserView::list) {
    body = panel_window(browser, panel_lines(browser, width, language), width, rows, language);
  } else {
    const std::vector<NodeId>& entries = browser.entries();
    // The largest of all the entries, not just of those on screen, so the bars keep their scale
    // while the list scrolls. Names that do not count are left out, or a second name of a huge
    // file would shrink the other bars.
    std::uint64_t largest = 0;
    for (const NodeId id : entries) {
      if (counts(model.node(id))) {
        largest = std::max(largest, size_of(model.node(id), kind));
      }
    }
    const std::uint64_t whole = size_of(current, kind);
    if (entries.empty()) {
      body.push_back(
          line_of(text_of("   " + std::string(kBrowserWords.empty_directory.in(language))), width));
    }
    // Lays out only the rows that fit, so the work for a huge directory does not grow with its
    // number of entries here.
    for (std::size_t index = browser.first_shown();
         index < entries.size() && static_cast<int>(body.size()) < rows; ++index) {
      const NodeId id = entries[index];
      const Node& node = model.node(id);
      // When the entry is the shown node itself, its path is already complete; a top node is named
      // by its whole path, and joining the two would repeat it.
      const std::string path =
          id == directory ? directory_path : child_path(directory_path, model.name(id));
      const std::uint64_t size = size_of(node, kind);
      const bool counted = counts(node);
      // A name that counts nowhere shows no share: those of the others add
      // up to the directory's. A second name shows its bytes greyed; a
      // symbolic link or other special file shows none.
      Text size_cell = text_of(size_text(size));
      // This test comes first because special files do not count either and would otherwise show a
      // greyed size.
      if (!node.is(kNodeDirectory) && !node.is(kNodeRegular)) {
        size_cell = text_of(kBrowserWords.no_bytes.in(language));
      } else if (!counted) {
        size_cell = dimmed(size_cell);
      }
      const Category category = browser.category(id, path);
      Text row = joined({flags_text(flags_of(node, browser.guarded(path))),
                         pad_text(size_cell, kSizeCells, true), text_of(" ")});
      if (columns.bar) {
        // An entry that does not count gets an empty bar, so the columns after it stay in place.
        append_text(row, bar_text(bar_of(counted ? size : 0, largest), category));
        append_text(row, text_of(" "));
      }
      if (columns.share) {
        const std::string share =
            counted ? share_of(size, id == directory ? size : whole) : std::string();
        append_text(row, joined({pad_text(text_of(share), kShareCells, true), text_of(" ")}));
      }
      if (columns.files) {
        // A file leaves the cell blank; only a directory has a count of files below it.
        const std::string files = node.is(kNodeDirectory) ? std::to_string(node.files) : "";
        append_text(row, joined({pad_text(text_of(files), kFilesCells, true), text_of(" ")}));
      }
      if (columns.category) {
        append_text(row,
                    joined({pad_text(text_of(category_label(category, language)), kCategoryCells),
                            text_of(" ")}));
      }
      if (columns.mtime) {
        append_text(row,
                    joined({pad_text(text_of(time_text(node.mtime)), kMtimeCells), text_of(" ")}));
      }
      Text name = safe_text(id == directory ? directory_path : model.name(id));
      if (node.is(kNodeDirectory)) {
        append_text(name, text_of("/"));
      }
      // Cut after the slash has been added, so the slash counts towards the cells of the name.
      append_text(row, fit_text(name, name_cells));
      body.push_back(line_of(
          row, width, index == browser.selected_index() ? LineStyle::selected : LineStyle::normal));
    }
  }
  // Blank rows push the footer to the same place however short the list or panel is.
  while (static_cast<int>(body.size()) < rows) {
    body.push_back(line_of({}, width));
  }
  screen.insert(screen.end(), body.begin(), body.end());

  // Footer: the totals on the left, the key help kept on the right.
  const std::string_view kind_label =
      (kind == SizeKind::physical  ? kBrowserWords.physical
       : kind == SizeKind::logical ? kBrowserWords.logical
                                   : kBrowserWords.physical_with_directories)
          .in(language);
  const std::string_view order_label =
      (browser.order().key == SortKey::size    ? kBrowserWords.sort_size
       : browser.order().key == SortKey::name  ? kBrowserWords.sort_name
       : browser.order().key == SortKey::count ? kBrowserWords.sort_count
                                               : kBrowserWords.sort_mtime)
          .in(language);
  const Text hint = text_of(std::string(kBrowserWords.key_hint.in(language)) + " ");
  // The figures come from the directory's own node, not from the entries listed, so they still
  // cover names that are hidden at the moment.
  std::string totals_text =
      std::string(kBrowserWords.total.in(language)) + " " + size_text(size_of(current, kind)) +
      " " + std::string(kind_label) + std::string(kBrowserWords.separator.in(language)) +
      std::to_string(current.files) + " " +
      std::string(
          (current.files == 1 ? kBrowserWords.file_unit : kBrowserWords.files_unit).in(language)) +
      std::string(kBrowserWords.separator.in(language)) +
      std::string(kBrowserWords.sorted_by.in(language)) + " " + std::string(order_label) +
      (browser.order().reversed ? " (-)" : "");
  // A tree with directories that could not be read says so first: its
  // figures fall short.
  if (current.is(kNodeReadError) || current.has(kMarkUnreadableBelow)) {
    totals_text = incomplete_text(model.unreadable_directories(directory), language) +
                  std::string(kBrowserWords.separator.in(language)) + totals_text;
  }
  const Text footer_left = text_of(" " + totals_text);
  // The hint keeps its full width and the totals get the rest, down to nothing on a narrow screen.
  const int left = std::max(width - text_width(hint), 0);
  // One footer line serves several uses, and the first that applies wins: a notice, then the
  // search, then the totals. While a notice stands, the search text is not seen.
  if (!browser.notice().empty()) {
    screen.push_back(
        line_of(fit_text(safe_text(" " + browser.notice()), width), width, LineStyle::footer));
    return screen;
  }
  if (browser.typing_search() || browser.search_missed()) {
    // The search text as typed, its end kept in view.
    Text search = text_of(
        " " +
        std::string((browser.typing_search() ? kBrowserWords.search_prompt : kBrowserWords.no_match)
                        .in(language)) +
        " ");
    Text typed = safe_text(browser.search_text());
    // The underscore stands for the cursor. It is added before the text is cut, so it stays
    // visible at the kept end of a long search.
    if (browser.typing_search()) {
      append_text(typed, text_of("_"));
    }
    append_text(search, fit_text(typed, std::max(width - text_width(search), 1), true));
    screen.push_back(line_of(search, width, LineStyle::footer));
    return screen;
  }
  screen.push_back(line_of(joined({pad_text(footer_left, left), hint}), width, LineStyle::footer));
  return screen;
}

}  // namespace koru
