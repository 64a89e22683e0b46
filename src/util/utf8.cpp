#include "util/utf8.h"

#include <cstdint>

namespace koru {
namespace {

// Decodes one UTF-8 sequence at the start of `s`. On success stores the code
// point and returns its length; on failure returns 0 and stores in `bad` the
// length of the maximal prefix of a valid sequence (at least 1), which is the
// unit replaced by one U+FFFD.
size_t decode_one(std::string_view s, char32_t& code, size_t& bad) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b0 = byte(0);
  bad = 1;
  if (b0 < 0x80) {
    code = b0;
    return 1;
  }
  size_t length = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0)
      low = 0xA0;
    if (b0 == 0xED)
      high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0)
      low = 0x90;
    if (b0 == 0xF4)
      high = 0x8F;
  } else {
    return 0;
  }
  char32_t value = b0 & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    if (i >= s.size())
      return 0;
    const uint8_t b = byte(i);
    const uint8_t lo = i == 1 ? low : 0x80;
    const uint8_t hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi)
      return 0;
    value = (value << 6) | (b & 0x3F);
    bad = i + 1;
  }
  code = value;
  return length;
}

}  // namespace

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
    char32_t code;
    size_t bad;
    const size_t length = decode_one(bytes.substr(i), code, bad);
    if (length == 0)
      return i;
    i += length;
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
    char32_t code;
    size_t bad;
    const size_t length = decode_one(bytes.substr(i), code, bad);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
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
    char32_t code;
    size_t bad;
    const size_t length = decode_one(text.substr(begin), code, bad);
    if (length == 0 || !is_unicode_whitespace(code))
      break;
    begin += length;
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
    char32_t code;
    size_t bad;
    const size_t length = decode_one(text.substr(start, end - start), code, bad);
    if (length != end - start || !is_unicode_whitespace(code))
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
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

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
