#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace koru {

// The message used wherever input must be UTF-8 and is not.
inline constexpr std::string_view kInvalidUtf8Message = "stream did not contain valid UTF-8";

// One character read from the start of UTF-8 text.
struct Utf8Char {
  char32_t code = 0;  // the code point, when `valid`
  // The bytes taken: the whole sequence, or when not `valid` the longest
  // start of a well-formed sequence (at least 1), which is one unit of
  // replacement.
  std::size_t length = 1;
  bool valid = false;
};

// The character at the start of `text`, which must not be empty: well-formed
// UTF-8 only (no overlongs, surrogates or values above U+10FFFF).
Utf8Char decode_utf8(std::string_view text);

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The length of the longest prefix of `bytes` that is well-formed UTF-8, so
// the offset of the first byte that is not; `bytes.size()` when all of it is.
std::size_t valid_utf8_length(std::string_view bytes);

// The display text of raw bytes: valid UTF-8 kept as is, each maximal invalid
// subsequence replaced by U+FFFD. Returns the input unchanged when it is valid.
std::string lossy_utf8(std::string_view bytes);

// True for characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// `text` without leading and trailing Unicode white space. Bytes that are not
// valid UTF-8 are never white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// `text` without leading Unicode white space.
std::string_view trim_leading_unicode_whitespace(std::string_view text);

// `text` without trailing Unicode white space.
std::string_view trim_trailing_unicode_whitespace(std::string_view text);

// True when `text` is empty or holds only Unicode white space.
inline bool is_blank(std::string_view text) {
  return trim_unicode_whitespace(text).empty();
}

// Appends the UTF-8 encoding of the code point `code` (at most U+10FFFF;
// the caller rules out surrogates where they matter).
void append_utf8(std::string& out, char32_t code);

// Lower-cases the ASCII letters of `text`, leaving every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

}  // namespace koru
