/*
 * Turns bytes into hexadecimal text, going through an unsigned type so that a negative char cannot
 * give a negative index.
 */
#include "reclaim/escaped_text.h"

#include <cstdint>

namespace koru {

std::string hex_bytes(std::string_view bytes) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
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
