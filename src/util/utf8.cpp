/*
 * Decodes, checks, repairs, trims and writes UTF-8. decode_utf8 is the core: it reads one
 * character from the front of a view and reports its code, length and validity, and the
 * validating, repairing and trimming loops advance by that length. The trimming functions return
 * views into the caller's text, which must outlive them.
 */
#include "util/utf8.h"

#include <cstdint>

namespace koru {

// The view must not be empty, since the first byte is read unchecked; the loops here call it only
// while bytes remain.
Utf8Char decode_utf8(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b0 = byte(0);
  if (b0 < 0x80) {
    return Utf8Char{b0, 1, true};
  }
  size_t length = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  // C0 and C1 could only start overlong forms of ASCII, so they fall through to the invalid case.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0)
      low = 0xA0;  // no overlong forms
    if (b0 == 0xED)
      high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    // F0 with a second byte below 90 would spell a value under U+10000, which has a shorter form.
    if (b0 == 0xF0)
      low = 0x90;
    if (b0 == 0xF4)
      high = 0x8F;  // nothing above U+10FFFF
  } else {
    return Utf8Char{};
  }
  Utf8Char bad;
  // Keeps the payload bits of the lead byte: for E2 82 AC the mask is 0x0F, leaving 2, and the
  // next bytes make it 0x82, then 0x20AC.
  char32_t value = b0 & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    if (i >= s.size())
      return bad;
    const uint8_t b = byte(i);
    // Only the second byte has a narrowed range; it alone decides overlong forms, surrogates and
    // the upper limit.
    const uint8_t lo = i == 1 ? low : 0x80;
    const uint8_t hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi)
      return bad;
    value = (value << 6) | (b & 0x3F);
    // A later failure reports the bytes that fitted so far: E2 82 followed by "a" is a bad piece
    // of length 2, and "a" is decoded afresh.
    bad.length = i + 1;
  }
  return Utf8Char{value, length, true};
}

bool is_valid_utf8(std::string_view bytes) {
  return valid_utf8_length(bytes) == bytes.size();
}

std::size_t valid_utf8_length(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    // Fast path for ASCII runs.
    if (static_cast<uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8(bytes.substr(i));
    if (!c.valid)
      return i;
    i += c.length;
  }
  return n;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes))
    return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Char c = decode_utf8(bytes.substr(i));
    if (!c.valid) {
      // One U+FFFD stands for each bad piece, not for each of its bytes.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_leading_unicode_whitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = decode_utf8(text.substr(begin));
    // Malformed bytes end the trimming and are kept.
    if (!c.valid || !is_unicode_whitespace(c.code))
      break;
    begin += c.length;
  }
  return text.substr(begin);
}

std::string_view trim_trailing_unicode_whitespace(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last character.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Utf8Char c = decode_utf8(text.substr(start, end - start));
    // The length must match too: in a space followed by a stray 0x80, the step back lands on the
    // space, which decodes alone and would otherwise take the stray byte with it.
    if (!c.valid || c.length != end - start || !is_unicode_whitespace(c.code))
      break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  return trim_trailing_unicode_whitespace(trim_leading_unicode_whitespace(text));
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  // Bytes of multibyte characters lie outside A to Z, so they pass unchanged.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The code is not checked; it must be a Unicode scalar value for the output to be valid UTF-8.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

}  // namespace koru
