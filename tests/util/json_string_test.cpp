/*
 * Runs append_json_string over a table of texts in both JsonDel modes: quotes, backslashes and
 * control characters are escaped in each, while bytes that are not valid UTF-8 pass through
 * unchanged.
 */
#include "util/json_string.h"

#include <gtest/gtest.h>

#include <string>

namespace koru {
namespace {

TEST(JsonString, EscapesWhatJsonNeedsAndDelOnRequest) {
  const struct {
    std::string text;
    std::string raw;      // DEL kept
    std::string escaped;  // DEL escaped
  } cases[] = {
      {"", "\"\"", "\"\""},
      {"plain.txt", "\"plain.txt\"", "\"plain.txt\""},
      {"q\"b\\s", "\"q\\\"b\\\\s\"", "\"q\\\"b\\\\s\""},
      {"nl\nt\tr\rb\bf\f", "\"nl\\nt\\tr\\rb\\bf\\f\"", "\"nl\\nt\\tr\\rb\\bf\\f\""},
      {std::string("nul\0esc\x1b\x1f", 9), "\"nul\\u0000esc\\u001b\\u001f\"",
       "\"nul\\u0000esc\\u001b\\u001f\""},
      {"del\x7f", "\"del\x7f\"", "\"del\\u007f\""},
      {"\x7f\x7f", "\"\x7f\x7f\"", "\"\\u007f\\u007f\""},
      {"\xe4\xb8\xad\xe6\x96\x87", "\"\xe4\xb8\xad\xe6\x96\x87\"", "\"\xe4\xb8\xad\xe6\x96\x87\""},
      {"bad\xff\xfe\x80", "\"bad\xff\xfe\x80\"", "\"bad\xff\xfe\x80\""},
  };
  for (const auto& c : cases) {
    // The target starts out non-empty, so a version that overwrote it instead of appending would
    // lose the "<" and fail.
    std::string raw = "<";
    append_json_string(raw, c.text, JsonDel::raw);
    EXPECT_EQ(raw, "<" + c.raw) << c.text;
    std::string escaped;
    append_json_string(escaped, c.text, JsonDel::escaped);
    EXPECT_EQ(escaped, c.escaped) << c.text;
  }
}

}  // namespace
}  // namespace koru
