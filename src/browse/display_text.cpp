/*
 * Turns bytes into runs of wide characters fit for a terminal line, then measures, cuts and pads
 * those runs in cells. Names enter through safe_text, which escapes what must not be drawn; the
 * program's labels enter through plain_text, which does not. Pieces are joined by add, so
 * neighbours with equal flags share a run. Widths come from wcwidth and so depend on the locale
 * set by the program.
 */
#include "browse/display_text.h"

#include <cwchar>

#include "util/terminal_text.h"
#include "util/utf8.h"

namespace koru {
namespace {

constexpr wchar_t kEllipsis = L'\u2026';

// `escape` (ASCII, from the terminal escaper) as a wide string.
std::wstring widened(const std::string& escape) {
  return std::wstring(escape.begin(), escape.end());
}

// Characters that change how the rest of the line is drawn without drawing
// anything: they would let a name pose as another.
bool is_formatting(char32_t c) {
  return c == 0xad || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x206f) || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) ||
         c == 0x061c || c == 0x180e;
}

// Merging keeps a text the same whether it was built by character or by piece, which matters as
// runs are compared member by member.
void add(Text& text, std::wstring piece, bool escape, bool dim = false, std::uint8_t colour = 0) {
  if (!text.empty() && text.back().escape == escape && text.back().dim == dim &&
      text.back().colour == colour) {
    text.back().text += piece;
  } else {
    text.push_back(TextRun{std::move(piece), escape, dim, colour});
  }
}

int char_width(wchar_t c) {
  // wcwidth gives -1 for what it cannot print; counting that as one cell keeps a sum of widths
  // from shrinking.
  const int width = wcwidth(c);
  return width < 0 ? 1 : width;
}

}  // namespace

Text safe_text(std::string_view bytes) {
  Text text;
  std::string escape;
  bool has_base = false;  // a printed character that a combining mark may join
  while (!bytes.empty()) {
    const Utf8Char decoded = decode_utf8(bytes);
    escape.clear();
    if (!decoded.valid) {
      append_byte_escape(escape, static_cast<unsigned char>(bytes.front()));
      // Only one byte is dropped, so decoding resumes at the very next one: ff 61 gives an escape
      // and then "a".
      bytes.remove_prefix(1);
    } else {
      bytes.remove_prefix(decoded.length);
      const auto wide = static_cast<wchar_t>(decoded.code);
      // Beyond the terminal controls, the screen also hides what draws
      // nothing or what the locale cannot print.
      const int width = is_terminal_control(decoded.code) ? -1 : wcwidth(wide);
      // A zero-width mark passes only after a printed character: U+0301 after "e" is kept, at the
      // start of a name it is escaped.
      if (width < 0 || is_formatting(decoded.code) || (width == 0 && !has_base)) {
        append_character_escape(escape, decoded.code);
      } else {
        add(text, std::wstring(1, wide), false);
        has_base = true;
        continue;
      }
    }
    add(text, widened(escape), true);
    // Otherwise a following combining mark would be drawn onto the last character of the escape.
    has_base = false;
  }
  return text;
}

Text plain_text(std::string_view utf8) {
  Text text;
  std::wstring piece;
  while (!utf8.empty()) {
    const Utf8Char decoded = decode_utf8(utf8);
    // Each invalid byte becomes one replacement character, so a bad label still moves forward and
    // ends.
    piece += decoded.valid ? static_cast<wchar_t>(decoded.code) : L'\ufffd';
    utf8.remove_prefix(decoded.valid ? decoded.length : 1);
  }
  if (!piece.empty()) {
    text.push_back(TextRun{std::move(piece), false});
  }
  return text;
}

int text_width(const Text& text) {
  int width = 0;
  for (const TextRun& run : text) {
    for (const wchar_t c : run.text) {
      width += char_width(c);
    }
  }
  return width;
}

void append_text(Text& text, const Text& more) {
  for (const TextRun& run : more) {
    add(text, run.text, run.escape, run.dim, run.colour);
  }
}

Text coloured(Text text, std::uint8_t colour) {
  for (TextRun& run : text) {
    run.colour = colour;
  }
  return text;
}

Text dimmed(Text text) {
  for (TextRun& run : text) {
    run.dim = true;
  }
  return text;
}

Text fit_text(const Text& text, int width, bool keep_end) {
  if (width <= 0) {
    return {};
  }
  if (text_width(text) <= width) {
    return text;
  }
  // Characters with their run flags, cut from the chosen end.
  std::vector<std::pair<wchar_t, bool>> chars;
  for (const TextRun& run : text) {
    for (const wchar_t c : run.text) {
      // Only the escape flag is carried through a cut, so dimmed and coloured belong after
      // fitting.
      chars.emplace_back(c, run.escape);
    }
  }
  const int room = width - 1;  // one cell for the ellipsis
  Text fitted;
  int used = 0;
  if (keep_end) {
    std::size_t first = chars.size();
    // For "/home/user" in 5 cells the room is 4: "user" fits, the slash before it does not, and
    // the result is "…user".
    while (first > 0 && used + char_width(chars[first - 1].first) <= room) {
      used += char_width(chars[first - 1].first);
      --first;
    }
    add(fitted, std::wstring(1, kEllipsis), false);
    for (std::size_t i = first; i < chars.size(); ++i) {
      add(fitted, std::wstring(1, chars[i].first), chars[i].second);
    }
  } else {
    for (const auto& [c, escape] : chars) {
      // A two-cell character is never split: three of them in 4 cells leave room for 3, so one is
      // kept and the result takes 3 cells. pad_text fills the last cell.
      if (used + char_width(c) > room) {
        break;
      }
      used += char_width(c);
      add(fitted, std::wstring(1, c), escape);
    }
    add(fitted, std::wstring(1, kEllipsis), false);
  }
  return fitted;
}

Text pad_text(const Text& text, int width, bool right) {
  Text fitted = fit_text(text, width);
  const int missing = width - text_width(fitted);
  // Also the way out for a width of 0 or less, where fit_text returned nothing.
  if (missing <= 0) {
    return fitted;
  }
  Text padding{TextRun{std::wstring(static_cast<std::size_t>(missing), L' '), false}};
  if (right) {
    append_text(padding, fitted);
    return padding;
  }
  append_text(fitted, padding);
  return fitted;
}

std::string text_utf8(const Text& text) {
  std::string out;
  for (const TextRun& run : text) {
    for (const wchar_t wide : run.text) {
      // Takes each wchar_t as one whole code point, which needs a 32-bit wchar_t as on Linux.
      append_utf8(out, static_cast<char32_t>(wide));
    }
  }
  return out;
}

}  // namespace koru
