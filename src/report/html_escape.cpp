#include "report/html_escape.h"

#include "util/terminal_text.h"
#include "util/utf8.h"

namespace koru {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The UTF-8 form of the Control Picture of an ASCII control character
// (U+2400 + c, DEL as U+2421): three bytes E2 90 xx.
void append_control_picture(std::string& out, unsigned char c) {
  const unsigned picture = c == 0x7F ? 0x21 : c;
  out += '\xE2';
  out += static_cast<char>(0x90 + (picture >> 6));
  out += static_cast<char>(0x80 | (picture & 0x3F));
}

// Characters that draw nothing: a name holding one can pose as another.
bool is_zero_width(char32_t code) {
  return (code >= 0x200B && code <= 0x200D) || code == 0x2060 || code == 0xFEFF;
}

// Appends `text` as the page shows it; with `markup`, the markup characters
// become character references.
void append_html_text(std::string& out, std::string_view text, bool markup) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (markup ? c : '\0') {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&quot;";
        ++i;
        continue;
      case '\'':
        out += "&#39;";
        ++i;
        continue;
      default:
        break;
    }
    const Utf8Char decoded = decode_utf8(text.substr(i));
    if (!decoded.valid || (decoded.code >= 0x80 && decoded.code <= 0x9F)) {
      out += kReplacement;
    } else if (decoded.code < 0x20 || decoded.code == 0x7F) {
      append_control_picture(out, static_cast<unsigned char>(c));
    } else if (is_terminal_control(decoded.code) || is_zero_width(decoded.code)) {
      append_character_escape(out, decoded.code);
    } else {
      out.append(text.substr(i, decoded.length));
    }
    i += decoded.length;
  }
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  append_html_text(out, text, true);
  return out;
}

std::string html_visible_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_html_text(out, text, false);
  return out;
}

}  // namespace koru
