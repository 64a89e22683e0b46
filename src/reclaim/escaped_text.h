#pragma once

#include <string>
#include <string_view>

namespace koru {

// Raw bytes (a path, a commit subject) as text for one line of output, such
// that different bytes always give different text: well-formed UTF-8 stays
// as it is, except that a backslash is doubled; line feed, tab and carriage
// return become "\n", "\t" and "\r", other control characters (C0, DEL, C1),
// the line and paragraph separators and the bidirectional controls become
// "\uXXXX"; each byte that is not part of well-formed UTF-8 becomes "\xHH".
std::string escaped_text(std::string_view bytes);

// The bytes as lowercase hexadecimal digits, two per byte.
std::string hex_bytes(std::string_view bytes);

}  // namespace koru
