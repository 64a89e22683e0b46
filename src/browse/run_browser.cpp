#include "browse/run_browser.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "browse/browser.h"
#include "browse/screen_layout.h"
#include "browse/terminal.h"

namespace koru {

Result<void> run_browser(const TreeModel& model, ReportLanguage language) {
  Result<std::unique_ptr<Terminal>> opened = Terminal::open();
  if (!opened) {
    return std::move(opened).error();
  }
  Terminal& terminal = **opened;
  Browser browser(model);
  for (;;) {
    const int height = terminal.height();
    const int rows = entry_rows(height);
    browser.fit_rows(static_cast<std::size_t>(std::max(rows, 1)));
    browser.fit_panel(panel_last_first(browser, terminal.width(), height, language));
    terminal.draw(lay_out_screen(browser, terminal.width(), height, language));
    const TerminalEvent event = terminal.next_event();
    if (event.kind == TerminalEvent::Kind::signal) {
      // Ctrl-C is the usual way out of a viewer; any other signal stops it
      // as a failure. Either way the terminal is restored as `opened` goes.
      if (event.signal == SIGINT) {
        return {};
      }
      return make_error(std::string("stopped by signal ") + sigabbrev_np(event.signal));
    }
    if (browser.typing_search() && event.character != 0) {
      browser.type(event.character);
      continue;
    }
    if (event.kind == TerminalEvent::Kind::key &&
        !browser.handle(event.key, static_cast<std::size_t>(std::max(rows, 1)))) {
      return {};
    }
  }
}

}  // namespace koru
