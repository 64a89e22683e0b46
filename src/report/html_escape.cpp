#include "report/html_escape.h"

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

}  // namespace

std::string html_escape(std::string_view text) {
  const std::string valid = lossy_utf8(text);
  std::string out;
  out.reserve(valid.size() + valid.size() / 8);
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      append_control_picture(out, c);
    } else if (c == 0xC2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      // U+0080 to U+009F are C2 80 to C2 9F in valid UTF-8.
      out += kReplacement;
      ++i;
    } else {
      out += valid[i];
    }
  }
  return out;
}

}  // namespace koru
