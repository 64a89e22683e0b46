/*
 * Turns raw bytes into text that fits on one line, or into plain hexadecimal. escaped_text takes
 * one well-formed UTF-8 sequence at a time from the front of its input, or a single byte when
 * there is none, and appends it unchanged or escaped.
 */
#include "reclaim/escaped_text.h"

#include <cstdint>

namespace koru {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence at the start of `s` (storing
// its code point), or 0 when there is none.
std::size_t decode_utf8(std::string_view s, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  // The first byte is read without a size check, so `s` must not be empty; the loop in
  // escaped_text ensures that.
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
    high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < length) {
    return 0;
  }
  // Keeps the payload bits of the lead byte: for length 3 the mask is 0xFF >> 4 = 0x0F, so 0xE2
  // gives 2.
  char32_t value = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t b = byte(i);
    // Only the second byte has a narrowed range: 0xE0 0x80 0x80 fails here because 0x80 is below
    // 0xA0.
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) {
      return 0;
    }
    value = (value << 6) | (b & 0x3F);
  }
  code = value;
  return length;
}

// Each code listed fits in four hexadecimal digits, which is all that escaped_text writes; a code
// above 0xFFFF added here would lose its upper digits.
bool needs_escape(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
         code == 0x200E || code == 0x200F || code == 0x061C;
}

}  // namespace

std::string escaped_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t code = 0;
    const std::size_t length = decode_utf8(bytes, code);
    if (length == 0) {
      const auto byte = static_cast<std::uint8_t>(bytes.front());
      out += "\\x";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0xF];
      // Only the bad byte is consumed, so text after a broken sequence survives: 0xE2 0x41 gives
      // "\xe2A".
      bytes.remove_prefix(1);
      continue;
    }
    if (code == '\\') {
      out += "\\\\";
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code == '\r') {
      out += "\\r";
    } else if (needs_escape(code)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHexDigits[(code >> shift) & 0xF];
      }
    } else {
      out.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  return out;
}

std::string hex_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xF];
  }
  return out;
}

}  // namespace koru
