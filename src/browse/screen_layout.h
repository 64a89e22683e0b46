#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "browse/browser.h"
#include "browse/display_text.h"
#include "report/report_language.h"

namespace koru {

// The look of a whole screen line.
enum class LineStyle { normal, title, heading, selected, footer, warning };

// One line of the screen, exactly as wide as the screen.
struct ScreenLine {
  Text text;
  LineStyle style = LineStyle::normal;
};

// The colours of runs (TextRun::colour): marks that warn, and the bar of
// an entry by its category (kCategoryColour plus the category's number).
inline constexpr std::uint8_t kWarningColour = 1;
inline constexpr std::uint8_t kCategoryColour = 2;

// The smallest screen the browser draws on.
inline constexpr int kMinScreenWidth = 40;
inline constexpr int kMinScreenHeight = 10;

// Rows left for entries on a screen of `height` lines (title, column heads
// and footer take three).
inline int entry_rows(int height) {
  return height - 3;
}

// The whole screen for the browser's state: `height` lines of `width` cells.
// A title with the directory's path, column heads, one row per entry (flags,
// size, bar against the largest entry, share of the directory, file count of
// directories, category, name), and a footer with the totals and the key
// help; or the details of the selected entry, or the help. Columns drop out,
// least needed first, on narrow screens; below 40x10 only a notice is drawn.
// Pure: it reads the model and the state, nothing else.
std::vector<ScreenLine> lay_out_screen(const Browser& browser, int width, int height,
                                       ReportLanguage language);

// The first line of the last screen of the details or the help on a screen
// of `width` x `height`, for Browser::fit_panel: they scroll, and a row holds
// the mark telling that more lies above or below.
std::size_t panel_last_first(const Browser& browser, int width, int height,
                             ReportLanguage language);

}  // namespace koru
