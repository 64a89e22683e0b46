/*
 * Turns bytes into runs of wide characters that can be measured in cells, cut and padded. Names
 * and paths enter through safe_text, which decodes them one sequence at a time and writes what
 * must not be drawn as an escape run; the program's own labels enter through plain_text, which
 * marks nothing. Widths come from wcwidth, so they depend on the locale in force. Pieces are
 * joined through add, which merges neighbouring runs of one kind.
 */
#include "browse/display_text.h"

#include <cwchar>
#include <optional>

#include "util/utf8.h"

namespace koru {
namespace {

constexpr wchar_t kEllipsis = L'\u2026';

// Writes exactly `digits` hex digits, highest first, with leading zeros: 0x85 with 4 digits is
// shifted by 12, 8, 4 and 0 and gives 0085 after the prefix.
std::wstring hex_escape(const char* prefix, std::uint32_t value, int digits) {
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::wstring text;
  for (const char* p = prefix; *p != '\0'; ++p) {
    text += static_cast<wchar_t>(*p);
  }
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    text += kHex[(value >> shift) & 0xf];
  }
  return text;
}

// The code point of the UTF-8 sequence at the start of `bytes` and its
// length, or nothing when it is not a well-formed sequence.
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view bytes) {
  // `bytes` must not be empty: the first byte is read before any length is checked.
  const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) {
    return std::pair<char32_t, std::size_t>{first, 1};
  }
  std::size_t length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  // 0xc0 and 0xc1 could only begin overlong forms of ASCII, and 0x80 to 0xbf only continue a
  // sequence, so none of them starts one. For c3 a9 the lead gives 3, and 3 << 6 | 0x29 is U+00E9.
  if (first >= 0xc2 && first <= 0xdf) {
    length = 2;
    code = first & 0x1f;
    minimum = 0x80;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3;
    code = first & 0x0f;
    minimum = 0x800;
  } else if (first >= 0xf0 && first <= 0xf4) {
    length = 4;
    code = first & 0x07;
    minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (bytes.size() < length) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) {
      return std::nullopt;
    }
    code = (code << 6) | (byte(i) & 0x3f);
  }
  // The lead byte alone does not rule out overlong forms (e0 80 80 gives 0, below 0x800),
  // surrogates, or values past the last code point (f4 90 80 80 gives 0x110000).
  if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
    return std::nullopt;
  }
  return std::pair<char32_t, std::size_t>{code, length};
}

// Characters that change how the rest of the line is drawn without drawing
// anything: they would let a name pose as another.
bool is_formatting(char32_t c) {
  return c == 0xad || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x206f) || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) ||
         c == 0x061c || c == 0x180e;
}

void add(Text& text, std::wstring piece, bool escape) {
  if (!text.empty() && text.back().escape == escape) {
    text.back().text += piece;
  } else {
    text.push_back(TextRun{std::move(piece), escape});
  }
}

int char_width(wchar_t c) {
  const int width = wcwidth(c);
  // wcwidth gives -1 for what it calls unprintable; counting that as 1 keeps a sum of widths from
  // shrinking.
  return width < 0 ? 1 : width;
}

}  // namespace

Text safe_text(std::string_view bytes) {
  Text text;
  bool has_base = false;  // a printed character that a combining mark may join
  while (!bytes.empty()) {
    const auto decoded = decode(bytes);
    if (!decoded) {
      // Only one byte is dropped, so decoding resumes at the very next one: e2 82 followed by "a"
      // gives \xe2, \x82 and then a plain a.
      add(text, hex_escape("\\x", static_cast<unsigned char>(bytes.front()), 2), true);
      bytes.remove_prefix(1);
      has_base = false;
      continue;
    }
    const auto [code, length] = *decoded;
    bytes.remove_prefix(length);
    if (code == '\n') {
      add(text, L"\\n", true);
    } else if (code == '\t') {
      add(text, L"\\t", true);
    } else if (code == '\r') {
      add(text, L"\\r", true);
    } else if (code < 0x20 || code == 0x7f) {
      add(text, hex_escape("\\x", code, 2), true);
    } else if (code >= 0x80 && code < 0xa0) {
      add(text, hex_escape("\\u", code, 4), true);
    } else {
      const auto wide = static_cast<wchar_t>(code);
      const int width = wcwidth(wide);
      // The formatting test cannot be left to the width: a zero-width character after a base would
      // otherwise pass as a combining mark.
      if (is_formatting(code) || width < 0 || (width == 0 && !has_base)) {
        add(text, hex_escape("\\u", code, code > 0xffff ? 6 : 4), true);
        has_base = false;
        continue;
      }
      add(text, std::wstring(1, wide), false);
      has_base = true;
      continue;
    }
    has_base = false;
  }
  return text;
}

Text plain_text(std::string_view utf8) {
  Text text;
  std::wstring piece;
  while (!utf8.empty()) {
    const auto decoded = decode(utf8);
    if (!decoded) {
      piece += L'\ufffd';
      utf8.remove_prefix(1);
      continue;
    }
    piece += static_cast<wchar_t>(decoded->first);
    utf8.remove_prefix(decoded->second);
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
    add(text, run.text, run.escape);
  }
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
      chars.emplace_back(c, run.escape);
    }
  }
  const int room = width - 1;  // one cell for the ellipsis
  Text fitted;
  int used = 0;
  if (keep_end) {
    std::size_t first = chars.size();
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
      // A two-cell character that does not fit is dropped whole, so the result may fall short of
      // `width`: three such characters at width 4 have room 3, keep one and take 3 cells with the
      // ellipsis.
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
  // Measured after the cut, so padding also makes up the cell lost when a wide character did not
  // fit.
  const int missing = width - text_width(fitted);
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
      append_utf8(out, static_cast<char32_t>(wide));
    }
  }
  return out;
}

}  // namespace koru
