/*
 * Writes bytes as one quoted JSON string in a single pass: bytes that need no escape gather into a
 * run that is copied whole, and each escaped byte ends the run before it.
 */
#include "util/json_string.h"

#include <cstddef>

namespace koru {

void append_json_string(std::string& out, std::string_view text, JsonDel del) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool escape_del = del == JsonDel::escaped;
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\' && (byte != 0x7f || !escape_del)) {
      continue;
    }
    // The run from start to i is empty when two escaped bytes stand side by side.
    out.append(text, start, i - start);
    start = i + 1;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
        break;
    }
  }
  out.append(text, start, text.size() - start);
  out += '"';
}

}  // namespace koru
