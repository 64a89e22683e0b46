#pragma once

#include <string>
#include <string_view>

namespace koru {

// What a JSON string does with DEL (0x7f): keeps it as it is, as JSON
// allows, or escapes it as \u007f, so that it cannot reach a terminal that
// shows the file.
enum class JsonDel : bool { raw, escaped };

// Appends `text` as a JSON string, quotes included: '"' and '\' escaped,
// \b \f \n \r \t as short escapes, other bytes below 0x20 (and DEL when `del`
// says so) as \u00xx, every other byte as it is, so that text that is not
// UTF-8 keeps its bytes.
void append_json_string(std::string& out, std::string_view text, JsonDel del);

}  // namespace koru
