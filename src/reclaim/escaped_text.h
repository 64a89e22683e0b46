#pragma once

#include <string>
#include <string_view>

#include "util/terminal_text.h"

namespace koru {

// Raw bytes (a path, a commit subject) as text for one line of output, such
// that different bytes always give different text: shown as terminal_text
// shows them, with a backslash doubled.
inline std::string escaped_text(std::string_view bytes) {
  return terminal_text(bytes, Backslash::kDoubled);
}

// The bytes as lowercase hexadecimal digits, two per byte.
std::string hex_bytes(std::string_view bytes);

}  // namespace koru
