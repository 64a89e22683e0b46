/*
 * Checks what the reader finds out without consuming it: the next token after white space, and the
 * depth and type of a value about to be rejected. The nesting test runs the same value two ways,
 * once read whole by read_error_within and once reached list by list by type_error_within. What
 * the whole read says about the recursion limit decides what the type error has to be.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json_pull_text.h"
#include "model/json_pull_reader.h"

namespace koru {
namespace {

TEST(JsonPullLookahead, OnlyJsonWhiteSpaceIsSkipped) {
  struct Case {
    std::string_view text;
    std::optional<char> next;
  };
  // One literal is split after \xa0 because the 1 would otherwise become part of the hex escape.
  // The text that starts with a NUL needs its length given, as the NUL would end it.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {" \t\r\n x", 'x'},
      {"\f1", '\f'},
      {"\v1", '\v'},
      {"\xc2\xa0"
       "1",
       '\xc2'},
      {std::string_view("\0 1", 3), '\0'},
  };
  for (const Case& c : cases) {
    JsonPullReader reader(c.text);
    EXPECT_EQ(reader.peek_token(), c.next) << c.text;
    // Looking does not consume.
    EXPECT_EQ(reader.peek_token(), c.next) << c.text;
  }
  EXPECT_EQ(read_error("\f1"), "expected value at line 1 column 1");
  EXPECT_EQ(read_error("1\f"), "trailing characters at line 1 column 2");
}

TEST(JsonPullLookahead, AdvanceConsumesThePeekedByte) {
  JsonPullReader reader("  [ ]");
  ASSERT_EQ(reader.peek_token(), '[');
  reader.advance();
  EXPECT_EQ(reader.peek_token(), ']');
  reader.advance();
  EXPECT_EQ(reader.peek_token(), std::nullopt);
  EXPECT_TRUE(reader.end());
}

// The document reader opens `open` containers with the pull steps, then
// meets a value of the wrong type: reported as too deep exactly where reading
// the value would fail, and as of the wrong type otherwise.
struct Lookahead {
  std::size_t open;
  std::string value;
};

std::string type_error_within(const Lookahead& c) {
  const std::string text = std::string(c.open, '[') + c.value;
  JsonPullReader reader(text);
  bool first = true;
  for (std::size_t i = 0; i < c.open; ++i) {
    // Each bracket opens a new list, whose first element needs no comma before it.
    first = true;
    if (!reader.enter_nesting()) {
      return reader.error_message();
    }
    reader.advance();
    if (reader.next_element(first) != JsonStep::item) {
      return reader.error_message();
    }
  }
  EXPECT_FALSE(reader.fail_invalid_type("a string"));
  return reader.error_message();
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

// The opened lists are closed again so that the text can be accepted; type_error_within leaves
// them open, as it stops at the value.
std::string read_error_within(const Lookahead& c) {
  return read_error(std::string(c.open, '[') + c.value + std::string(c.open, ']'));
}

TEST(JsonPullLookahead, NestingAheadIsJudgedAsReadingWouldJudgeIt) {
  // The open lists and the depth of the value add up, with 127 as the limit: 3 + 124 passes and 3
  // + 125 does not. In the last case `\\` is an escaped backslash, so the string ends there and
  // the ten brackets after it count, giving 130.
  const std::vector<Lookahead> cases = {
      {0, std::string(127, '[') + std::string(127, ']')},
      {0, std::string(128, '[') + std::string(128, ']')},
      {0, std::string(128, '[')},
      {3, std::string(124, '[') + std::string(124, ']')},
      {3, std::string(125, '[') + std::string(125, ']')},
      {126, "[]"},
      {126, "[[]]"},
      {0, repeated(R"({"k":)", 126) + "0" + std::string(126, '}')},
      {0, repeated(R"({"k":)", 127) + "0" + std::string(127, '}')},
      {2, repeated(R"({"[":)", 124) + "0" + std::string(124, '}')},
      {2, repeated(R"({"[":)", 126) + "0" + std::string(126, '}')},
      {0, "[" + std::string(126, '[') + std::string(126, ']') + "," + std::string(127, '[') +
              std::string(127, ']') + "]"},
      // Brackets inside strings, also after escaped quotes and backslashes,
      // are not counted.
      {0, std::string(120, '[') + R"("\"[[[[[[[[[[\\")" + std::string(120, ']')},
      {0, std::string(120, '[') + R"("\\",)" + std::string(10, '[') + std::string(130, ']')},
  };
  for (const Lookahead& c : cases) {
    const std::string read = read_error_within(c);
    const std::string typed = type_error_within(c);
    if (read.rfind("recursion limit exceeded", 0) == 0) {
      // Message and position must both agree, though the second reader has not consumed the value.
      EXPECT_EQ(typed, read) << c.open << " " << c.value.substr(0, 40);
    } else {
      EXPECT_EQ(read, "(accepted)") << c.open << " " << c.value.substr(0, 40);
      EXPECT_EQ(typed.rfind("invalid type: ", 0), 0u) << typed;
    }
  }
}

TEST(JsonPullLookahead, TheTypeOfAContainerIsToldWithoutReadingIt) {
  EXPECT_EQ(type_error_within({0, "[1, {\"a\": 2}]"}),
            "invalid type: sequence, expected a string at line 1 column 0");
  // One list is open, so its bracket is the last byte consumed and the column is 1.
  EXPECT_EQ(type_error_within({1, "{\"a\": 2}]"}),
            "invalid type: map, expected a string at line 1 column 1");
  // An unclosed container is still only of the wrong type.
  EXPECT_EQ(type_error_within({0, "{"}), "invalid type: map, expected a string at line 1 column 0");
}

}  // namespace
}  // namespace koru
