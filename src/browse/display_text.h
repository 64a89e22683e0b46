#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace koru {

// A piece of text for the terminal: characters shown as they are, or an
// escape (shown marked) that stands for bytes that must not reach the
// terminal as they are; `dim` ones are shown greyed (a figure that counts
// nowhere); `colour` is 0 for the line's own, else one of the screen's
// colours (see screen_layout.h), shown where the terminal has colours.
struct TextRun {
  std::wstring text;
  bool escape = false;
  bool dim = false;
  std::uint8_t colour = 0;

  bool operator==(const TextRun&) const = default;
};

// A line of terminal text as runs.
using Text = std::vector<TextRun>;

// `bytes` (a file name or path from the disk or an export file) made safe to
// show: what terminal_text escapes is escaped the same way (each byte of an
// invalid sequence "\xNN"; control characters "\n", "\t", "\r" or "\xNN",
// C1 controls "\u0085"), and so are the other characters that steer the
// display without printing (zero-width and other formatting characters,
// anything the locale calls unprintable, and a combining mark with nothing
// before it to combine with), as "\uXXXX". Needs a UTF-8 LC_CTYPE for the
// widths.
Text safe_text(std::string_view bytes);

// Text of the program's own UTF-8 labels, shown as they are.
Text plain_text(std::string_view utf8);

// Cells taken by `text` on the terminal.
int text_width(const Text& text);

// `text` cut to at most `width` cells: its start kept and "…" at the end, or
// with `keep_end` its end kept and "…" at the start (for paths).
Text fit_text(const Text& text, int width, bool keep_end = false);

// `text` cut or padded with spaces to exactly `width` cells; `right` puts
// the padding before it.
Text pad_text(const Text& text, int width, bool right = false);

// Appends `more` to `text`.
void append_text(Text& text, const Text& more);

// `text` with every run greyed.
Text dimmed(Text text);

// `text` with every run in the colour `colour`.
Text coloured(Text text, std::uint8_t colour);

// The characters of `text`, escapes included, as UTF-8 (for tests and
// non-terminal output).
std::string text_utf8(const Text& text);

}  // namespace koru
