#include "browse/terminal.h"

// The wide-character interface of ncurses needs this before its header.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "util/os_error.h"

namespace koru {
namespace {

constexpr std::array<int, 4> kCaughtSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The one piece of global state of the program: the number of the last
// caught signal, written by the handler (an async-signal-safe store to a
// sig_atomic_t, nothing else) and read by the event loop, which then returns
// normally so that the terminal is restored outside the handler. ncurses'
// own clean-up functions may not be called from a handler.
volatile std::sig_atomic_t g_caught_signal = 0;

extern "C" void note_signal(int number) {
  g_caught_signal = number;
}

// How long a read waits before looking at the signal flag again, in ms; a
// caught signal normally interrupts the read at once.
constexpr int kPollMs = 200;

}  // namespace

struct Terminal::Session {
  SCREEN* screen = nullptr;
  std::FILE* input = nullptr;
  bool own_input = false;
  bool colour = false;  // runs are drawn in their colours
  std::array<struct sigaction, kCaughtSignals.size()> saved{};

  ~Session() {
    if (screen != nullptr) {
      endwin();
      delscreen(screen);
    }
    if (own_input && input != nullptr) {
      std::fclose(input);
    }
    for (std::size_t i = 0; i < kCaughtSignals.size(); ++i) {
      sigaction(kCaughtSignals[i], &saved[i], nullptr);
    }
  }
};

Result<void> require_terminal() {
  if (!isatty(STDOUT_FILENO)) {
    return make_error("browse needs a terminal: standard output is not one");
  }
  return {};
}

Result<std::unique_ptr<Terminal>> Terminal::open(bool colour) {
  Result<void> terminal = require_terminal();
  if (!terminal) {
    return std::move(terminal).error();
  }
  // Wide characters need a UTF-8 character type; numbers and everything
  // else stay in the C locale. A locale that is not UTF-8 gets C.UTF-8 for
  // the character type only: names are UTF-8 bytes, and so is the Chinese
  // text.
  if (std::setlocale(LC_CTYPE, "") == nullptr ||
      std::string_view(nl_langinfo(CODESET)) != "UTF-8") {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  auto session = std::make_unique<Session>();
  g_caught_signal = 0;
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a caught signal ends the waiting read
  for (std::size_t i = 0; i < kCaughtSignals.size(); ++i) {
    sigaction(kCaughtSignals[i], &action, &session->saved[i]);
  }
  if (isatty(STDIN_FILENO)) {
    session->input = stdin;
  } else {
    session->input = std::fopen("/dev/tty", "re");
    if (session->input == nullptr) {
      return make_error("browse needs a terminal to read keys from: " + os_error_text(errno));
    }
    session->own_input = true;
  }
  // Installed before newterm, these handlers keep ncurses from installing
  // its own for the same signals.
  session->screen = newterm(nullptr, stdout, session->input);
  if (session->screen == nullptr) {
    const char* type = std::getenv("TERM");
    return make_error("cannot use the terminal (TERM=" + std::string(type ? type : "") + ")");
  }
  set_term(session->screen);
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  curs_set(0);
  set_escdelay(25);
  timeout(kPollMs);
  if (colour && has_colors() && start_color() == OK) {
    use_default_colors();
    // The warning colour, then one per category in the order of Category:
    // system and data deployments, layers, snapshots, quillfen, homes, other.
    constexpr std::array<short, 8> kForegrounds = {COLOR_RED,     COLOR_BLUE,   COLOR_CYAN,
                                                   COLOR_MAGENTA, COLOR_YELLOW, COLOR_GREEN,
                                                   COLOR_GREEN,   COLOR_WHITE};
    for (std::size_t i = 0; i < kForegrounds.size(); ++i) {
      init_pair(static_cast<short>(i + 1), kForegrounds[i], -1);
    }
    session->colour = true;
  }
  return std::unique_ptr<Terminal>(new Terminal(std::move(session)));
}

Terminal::Terminal(std::unique_ptr<Session> session) : m_session(std::move(session)) {}

Terminal::~Terminal() = default;

int Terminal::width() const {
  return COLS;
}

int Terminal::height() const {
  return LINES;
}

TerminalEvent Terminal::next_event() {
  for (;;) {
    if (g_caught_signal != 0) {
      return TerminalEvent{TerminalEvent::Kind::signal, BrowserKey::quit, g_caught_signal};
    }
    wint_t code = 0;
    const int kind = get_wch(&code);
    if (kind == ERR) {
      continue;
    }
    TerminalEvent event{TerminalEvent::Kind::key, BrowserKey::quit, 0};
    if (kind == KEY_CODE_YES) {
      switch (code) {
        case KEY_RESIZE:
          return TerminalEvent{TerminalEvent::Kind::resize, BrowserKey::quit, 0};
        case KEY_UP:
          event.key = BrowserKey::up;
          return event;
        case KEY_DOWN:
          event.key = BrowserKey::down;
          return event;
        case KEY_PPAGE:
          event.key = BrowserKey::page_up;
          return event;
        case KEY_NPAGE:
          event.key = BrowserKey::page_down;
          return event;
        case KEY_HOME:
          event.key = BrowserKey::home;
          return event;
        case KEY_END:
          event.key = BrowserKey::end;
          return event;
        case KEY_ENTER:
        case KEY_RIGHT:
          event.key = BrowserKey::enter;
          return event;
        case KEY_BACKSPACE:
        case KEY_LEFT:
          event.key = BrowserKey::back;
          return event;
        default:
          return TerminalEvent{};
      }
    }
    // What a key types, for a search text; controls type nothing.
    const char32_t typed = code >= 0x20 && code != 0x7f ? static_cast<char32_t>(code) : 0;
    event.character = typed;
    switch (code) {
      case L'.':
        event.key = BrowserKey::hidden;
        return event;
      case L'/':
        event.key = BrowserKey::search;
        return event;
      case L'r':
        event.key = BrowserKey::refresh;
        return event;
      case L'm':
        event.key = BrowserKey::toggle_mtime;
        return event;
      case L'M':
        event.key = BrowserKey::sort_mtime;
        return event;
      case L'd':
        event.key = BrowserKey::directory_blocks;
        return event;
      case L'k':
        event.key = BrowserKey::up;
        return event;
      case L'j':
        event.key = BrowserKey::down;
        return event;
      case L'\n':
      case L'\r':
      case L'l':
        event.key = BrowserKey::enter;
        return event;
      case 127:
      case L'\b':
      case L'h':
        event.key = BrowserKey::back;
        return event;
      case L's':
        event.key = BrowserKey::sort_size;
        return event;
      case L'n':
        event.key = BrowserKey::sort_name;
        return event;
      case L'c':
        event.key = BrowserKey::sort_count;
        return event;
      case L'a':
        event.key = BrowserKey::toggle_size;
        return event;
      case L'i':
        event.key = BrowserKey::details;
        return event;
      case L'?':
        event.key = BrowserKey::help;
        return event;
      case 27:
        event.key = BrowserKey::close;
        return event;
      case L'q':
        event.key = BrowserKey::quit;
        return event;
      default: {
        TerminalEvent other;
        other.character = typed;
        return other;
      }
    }
  }
}

void Terminal::draw(const std::vector<ScreenLine>& lines) {
  erase();
  for (std::size_t row = 0; row < lines.size() && static_cast<int>(row) < LINES; ++row) {
    attr_t base = A_NORMAL;
    switch (lines[row].style) {
      case LineStyle::title:
      case LineStyle::footer:
      case LineStyle::selected:
        base = A_REVERSE;
        break;
      case LineStyle::heading:
      case LineStyle::warning:
        base = A_BOLD;
        break;
      case LineStyle::normal:
        break;
    }
    move(static_cast<int>(row), 0);
    for (const TextRun& run : lines[row].text) {
      // Escapes stand out, so that "\n" in a name is not read as two characters.
      attr_t look = (run.escape ? base | A_UNDERLINE : base) | (run.dim ? A_DIM : A_NORMAL);
      // On a reversed line the colours would fight the selection: kept off.
      if (m_session->colour && run.colour != 0 && (base & A_REVERSE) == 0) {
        look |= COLOR_PAIR(run.colour);
      }
      attrset(look);
      // The last cell of the screen cannot be written without scrolling;
      // the error of that one write is harmless.
      (void)addnwstr(run.text.c_str(), static_cast<int>(run.text.size()));
    }
  }
  attrset(A_NORMAL);
  refresh();
}

}  // namespace koru
