#include "browse/run_browser.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "browse/browser.h"
#include "browse/browser_labels.h"
#include "browse/model_splice.h"
#include "browse/screen_layout.h"
#include "browse/terminal.h"

namespace koru {

namespace {

// The refresh of the directory `browser` shows: its tree walked again and
// spliced into the model, the browser moved to the same place in the new
// one. On failure the model and the browser stay, with a notice.
void refresh(std::unique_ptr<TreeModel>& model, std::unique_ptr<Browser>& browser,
             const Rewalk& rewalk, Terminal& terminal, ReportLanguage language) {
  if (!rewalk) {
    browser->set_notice(std::string(kBrowserWords.no_refresh.in(language)));
    return;
  }
  const NodeId directory = browser->directory();
  browser->set_notice(std::string(kBrowserWords.refreshing.in(language)) + " " +
                      model->path(directory));
  terminal.draw(lay_out_screen(*browser, terminal.width(), terminal.height(), language));
  Result<TreeModel> fresh = rewalk(*model, directory);
  Result<TreeModel> spliced =
      fresh ? splice_model(*model, directory, *fresh) : Result<TreeModel>(fresh.error());
  if (!spliced) {
    browser->set_notice(std::string(kBrowserWords.refresh_failed.in(language)) + " " +
                        spliced.error().message);
    return;
  }
  const BrowserPlace place = browser->place();
  auto next_model = std::make_unique<TreeModel>(std::move(*spliced));
  auto next_browser = std::make_unique<Browser>(*next_model);
  next_browser->go_to(place);
  browser = std::move(next_browser);
  model = std::move(next_model);
}

}  // namespace

Result<void> run_browser(TreeModel first_model, ReportLanguage language, Rewalk rewalk,
                         bool colour) {
  Result<std::unique_ptr<Terminal>> opened = Terminal::open(colour);
  if (!opened) {
    return std::move(opened).error();
  }
  Terminal& terminal = **opened;
  auto model = std::make_unique<TreeModel>(std::move(first_model));
  auto owned = std::make_unique<Browser>(*model);
  for (;;) {
    Browser& browser = *owned;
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
    if (browser.take_refresh()) {
      refresh(model, owned, rewalk, terminal, language);
    }
  }
}

}  // namespace koru
