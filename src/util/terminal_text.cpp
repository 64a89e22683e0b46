/*
 * Turns untrusted bytes into text a terminal can show, walking them once and choosing for each
 * step between copying, a character escape and a byte escape. Decoding comes from decode_utf8, and
 * is_terminal_control decides which well-formed characters are escaped. Quoting for error lines
 * first finds a cut on a character boundary, then sends the kept bytes through the same
 * conversion.
 */
#include "util/terminal_text.h"

#include "util/utf8.h"

namespace koru {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Highest digit first, zero padded: value 0x1b with two digits shifts by 4, then 0, and gives
// "1b". Bits above the requested digits are dropped.
void append_hex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xF];
  }
}

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

bool is_terminal_control(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E ||
         code == 0x200F || (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void append_character_escape(std::string& out, char32_t code) {
  switch (code) {
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  if (code < 0x20 || code == 0x7F) {
    out += "\\x";
    append_hex(out, code, 2);
    return;
  }
  out += "\\u";
  append_hex(out, code, code > 0xFFFF ? 6 : 4);
}

void append_byte_escape(std::string& out, unsigned char byte) {
  out += "\\x";
  append_hex(out, byte, 2);
}

void append_terminal_text(std::string& out, std::string_view bytes, Backslash backslash) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    // Printable ASCII, the bulk of every name, needs no decoding.
    if (c >= 0x20 && c < 0x7F) {
      // Undoubled, a name holding a backslash and an n would look the same as one holding a
      // newline.
      if (c == '\\' && backslash == Backslash::kDoubled) {
        out += '\\';
      }
      out += c;
      ++i;
      continue;
    }
    const Utf8Char decoded = decode_utf8(bytes.substr(i));
    if (!decoded.valid) {
      // Byte by byte, so that each byte of a broken sequence is seen.
      append_byte_escape(out, static_cast<unsigned char>(c));
      ++i;
      continue;
    }
    if (is_terminal_control(decoded.code)) {
      append_character_escape(out, decoded.code);
    } else {
      out.append(bytes.substr(i, decoded.length));
    }
    i += decoded.length;
  }
}

std::string terminal_text(std::string_view bytes, Backslash backslash) {
  std::string out;
  out.reserve(bytes.size());
  append_terminal_text(out, bytes, backslash);
  return out;
}

std::size_t quoted_input_length(std::string_view bytes) {
  if (bytes.size() <= kQuotedInputLimit) {
    return bytes.size();
  }
  // The byte at the cut is the first one left out; if it continues a character, that character
  // began earlier and must go as a whole. A four-byte character at 198 to 201 moves the cut from
  // 200 to 198.
  std::size_t cut = kQuotedInputLimit;
  // Back to the start of a character, so a cut never shows as broken bytes;
  // a sequence is at most four bytes long.
  while (cut > kQuotedInputLimit - 3 && is_continuation_byte(bytes[cut])) {
    --cut;
  }
  return cut;
}

std::string quoted_input(std::string_view bytes) {
  const std::size_t cut = quoted_input_length(bytes);
  // The limit counts input bytes, so escapes can make the result longer than it.
  std::string out = terminal_text(bytes.substr(0, cut));
  if (cut < bytes.size()) {
    out += "...";
  }
  return out;
}

}  // namespace koru
