#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace koru {

// How a backslash of the input is shown by terminal_text.
enum class Backslash {
  kAsIs,     // as itself: ordinary names look as they are
  kDoubled,  // as "\\": different bytes never give the same text
};

// True for the characters that must never reach a terminal as themselves:
// C0 and C1 controls, DEL, the line and paragraph separators, and the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069), which would move, hide or reorder the text around them.
bool is_terminal_control(char32_t code);

// Appends the visible escape of the character `code`: "\n", "\t" and "\r";
// "\xHH" for the other C0 controls and DEL; "\uXXXX" (six digits above
// U+FFFF) for everything else.
void append_character_escape(std::string& out, char32_t code);

// Appends "\xHH", the escape of a byte that is not part of well-formed UTF-8.
void append_byte_escape(std::string& out, unsigned char byte);

// Appends `bytes` (a name from a disk or a document) as text for a terminal:
// well-formed UTF-8 stays as it is, except that each terminal control is
// shown as its escape and each byte that is not part of well-formed UTF-8 as
// "\xHH".
void append_terminal_text(std::string& out, std::string_view bytes,
                          Backslash backslash = Backslash::kAsIs);

// `bytes` as append_terminal_text shows them.
std::string terminal_text(std::string_view bytes, Backslash backslash = Backslash::kAsIs);

// The most bytes of input that an error line quotes.
inline constexpr std::size_t kQuotedInputLimit = 200;

// How many leading bytes of `bytes` an error line quotes: all of them, or at
// most kQuotedInputLimit, never half a character.
std::size_t quoted_input_length(std::string_view bytes);

// `bytes` as an error line quotes them: at most kQuotedInputLimit bytes of
// them (never half a character), shown as terminal_text does, then "..."
// when some were left out.
std::string quoted_input(std::string_view bytes);

}  // namespace koru
