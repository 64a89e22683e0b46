#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "browse/browser.h"
#include "browse/screen_layout.h"
#include "util/result.h"

namespace koru {

// Fails with a clear message unless standard output is a terminal.
Result<void> require_terminal();

// What the terminal reported: a key, a new size, or a signal that ends the
// browsing.
struct TerminalEvent {
  enum class Kind { key, resize, signal, none } kind = Kind::none;
  BrowserKey key = BrowserKey::quit;
  int signal = 0;
  // The character typed, for a key that types one (kind key, or none when
  // the key has no other meaning); 0 for other keys.
  char32_t character = 0;
};

// The terminal while the browser runs, through the wide-character ncurses.
// Opening it saves the terminal's state and switches to the full-screen
// mode; the destructor gives the terminal back as it was, on every way out:
// a normal return, an error, and SIGINT, SIGTERM, SIGHUP or SIGQUIT, which
// are caught for as long as the terminal is open, so that the loop can end
// and restore the screen before the program stops (SIGTSTP and SIGWINCH are
// ncurses' own).
class Terminal {
 public:
  // Requires standard output to be a terminal; keys come from standard input
  // when it is one, else from /dev/tty. With `colour`, runs are drawn in
  // their colours when the terminal has colours.
  static Result<std::unique_ptr<Terminal>> open(bool colour = false);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Waits for the next event; none when a key without meaning was pressed.
  TerminalEvent next_event();

  // Draws `lines` over the whole screen.
  void draw(const std::vector<ScreenLine>& lines);

  int width() const;
  int height() const;

 private:
  struct Session;
  explicit Terminal(std::unique_ptr<Session> session);
  std::unique_ptr<Session> m_session;
};

}  // namespace koru
