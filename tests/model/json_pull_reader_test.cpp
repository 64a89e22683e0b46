/*
 * Walks containers with the pull steps and checks what they return or report, then checks the
 * UTF-8 test and the end of a text. pull_list and pull_object show the calls a caller has to make:
 * peek and consume the opening byte, ask for the next element or key, read the value, and consume
 * the closing byte once the step says end. close_after_one passes over a single element and closes
 * with end_list or end_object, whose messages can differ from those of the stepping calls.
 */
#include "model/json_pull_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "json_pull_text.h"

namespace koru {
namespace {

// Reads a list of unsigned integers with the pull steps, as the document
// reader reads its lists: the numbers read, then "|" and the failure.
std::string pull_list(std::string_view text) {
  JsonPullReader reader(text);
  std::string out;
  // Peeking comes first because it skips the white space before the bracket. The level taken here
  // is given back by leave_nesting after the closing bracket.
  if (reader.peek_token() != '[' || !reader.enter_nesting()) {
    return "no list";
  }
  reader.advance();
  // Tells next_element whether a comma has to come first. The loop does not change it; that is
  // left to next_element.
  bool first = true;
  while (true) {
    const JsonStep step = reader.next_element(first);
    if (step == JsonStep::failed) {
      return out + "|" + reader.error_message();
    }
    if (step == JsonStep::end) {
      break;
    }
    JsonNumber number;
    // After an item the reader stands on the first byte of the element, with comma and white space
    // behind it. The true says that no minus came before the number.
    if (!reader.parse_number(true, number)) {
      return out + "|" + reader.error_message();
    }
    out += std::to_string(number.unsigned_integer) + ";";
  }
  // An end step leaves the closing bracket unconsumed.
  reader.advance();
  reader.leave_nesting();
  if (!reader.end()) {
    return out + "|" + reader.error_message();
  }
  return out;
}

// Reads an object of string members with the pull steps: "name=value;" for
// each, then "|" and the failure.
std::string pull_object(std::string_view text) {
  JsonPullReader reader(text);
  std::string out;
  if (reader.peek_token() != '{') {
    return "no object";
  }
  reader.advance();
  bool first = true;
  std::string key;
  while (true) {
    const JsonStep step = reader.next_key(first, key);
    if (step == JsonStep::failed) {
      return out + "|" + reader.error_message();
    }
    if (step == JsonStep::end) {
      break;
    }
    std::string value;
    // next_key has consumed the name with its quotes, and the colon must go before the value can
    // be peeked.
    if (!reader.parse_object_colon() || reader.peek_token() != '"') {
      // An empty message means that the colon was there and the value is not a string.
      return out + "|" + (reader.error_message().empty() ? "no string" : reader.error_message());
    }
    reader.advance();
    if (!reader.parse_string(value)) {
      return out + "|" + reader.error_message();
    }
    out += key + "=" + value + ";";
  }
  // Text after the closing brace is not looked at, unlike in pull_list.
  reader.advance();
  return out;
}

TEST(JsonPullReader, ListsAreSteppedElementByElement) {
  struct Case {
    std::string_view text;
    std::string_view pulled;
  };
  // A comma decides between the two EOF messages: after `[1,` a value is missing, after `[1` the
  // list is unfinished. What was read before a failure stays in the output.
  const std::vector<Case> cases = {
      {"[]", ""},
      {" [ ] ", ""},
      {"[1]", "1;"},
      {"[1,2 ,\n3]", "1;2;3;"},
      {"[1,]", "1;|trailing comma at line 1 column 4"},
      {"[1 2]", "1;|expected `,` or `]` at line 1 column 4"},
      {"[1,", "1;|EOF while parsing a value at line 1 column 3"},
      {"[1", "1;|EOF while parsing a list at line 1 column 2"},
      {"[", "|EOF while parsing a list at line 1 column 1"},
      {"[1]]", "1;|trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pull_list(c.text), c.pulled) << c.text;
  }
}

TEST(JsonPullReader, ObjectsAreSteppedMemberByMember) {
  struct Case {
    std::string_view text;
    std::string_view pulled;
  };
  // A trailing comma is reported at the closing brace, column 10, and not at the comma in column
  // 9.
  const std::vector<Case> cases = {
      {"{}", ""},
      {R"({"a":"1", "b" : "2"})", "a=1;b=2;"},
      {R"({"a\u00e9":"\n"})", "a\xc3\xa9=\n;"},
      {R"({"a":"1",})", "a=1;|trailing comma at line 1 column 10"},
      {R"({,"a":"1"})", "|key must be a string at line 1 column 2"},
      {R"({"a":"1" "b":"2"})", "a=1;|expected `,` or `}` at line 1 column 10"},
      {R"({"a" "1"})", "|expected `:` at line 1 column 6"},
      {R"({"a")", "|EOF while parsing an object at line 1 column 4"},
      {R"({"a":"1",)", "a=1;|EOF while parsing a value at line 1 column 9"},
      {R"({"a":"1")", "a=1;|EOF while parsing an object at line 1 column 8"},
      {R"({a:"1"})", "|key must be a string at line 1 column 2"},
      {R"({"a)", "|EOF while parsing a string at line 1 column 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pull_object(c.text), c.pulled) << c.text;
  }
}

// Reads one element of a list, then closes it as a record of fixed length
// is closed.
std::string close_after_one(std::string_view text, bool object) {
  JsonPullReader reader(text);
  reader.peek_token();
  reader.advance();
  bool first = true;
  std::string key;
  if (object) {
    if (reader.next_key(first, key) != JsonStep::item || !reader.parse_object_colon()) {
      return reader.error_message();
    }
  } else if (reader.next_element(first) != JsonStep::item) {
    return reader.error_message();
  }
  if (!reader.skip_value()) {
    return reader.error_message();
  }
  const bool closed = object ? reader.end_object() : reader.end_list();
  return closed ? "closed" : reader.error_message();
}

TEST(JsonPullReader, ClosingARecordNamesWhatFollowsItsLastField) {
  struct Case {
    std::string_view text;
    bool object;
    std::string_view outcome;
  };
  // The same comma is placed differently: a list names the byte after it (`[1,]` column 4), an
  // object the comma itself (column 7), even when another member follows. In `[1,2]` the second
  // element counts as trailing text.
  const std::vector<Case> cases = {
      {"[1 ]", false, "closed"},
      {"[1,]", false, "trailing comma at line 1 column 4"},
      {"[1, ]", false, "trailing comma at line 1 column 5"},
      {"[1,2]", false, "trailing characters at line 1 column 4"},
      {"[1 2]", false, "trailing characters at line 1 column 4"},
      {"[1", false, "EOF while parsing a list at line 1 column 2"},
      {R"({"a":1})", true, "closed"},
      {R"({"a":1,})", true, "trailing comma at line 1 column 7"},
      {R"({"a":1,"b":2})", true, "trailing comma at line 1 column 7"},
      {R"({"a":1 x})", true, "trailing characters at line 1 column 8"},
      {R"({"a":1)", true, "EOF while parsing an object at line 1 column 6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(close_after_one(c.text, c.object), c.outcome) << c.text;
  }
}

TEST(JsonPullReader, TextThatIsNotUtf8FailsAtItsFirstBadByte) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // A broken sequence is reported at its first byte, even when a later byte is the wrong one: e2
  // 82 lacks its third byte and fails at column 2. c0 80 is an over-long NUL, ed a0 80 would be
  // U+D800 and f4 90 80 80 would be U+110000.
  const std::vector<Case> cases = {
      {"\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\"", "(accepted)"},
      {"\"\xff\"", "stream did not contain valid UTF-8 at line 1 column 2"},
      {"\"ab\x80\"", "stream did not contain valid UTF-8 at line 1 column 4"},
      {"\"\xc3\"", "stream did not contain valid UTF-8 at line 1 column 2"},
      {"\"\xc3", "stream did not contain valid UTF-8 at line 1 column 2"},
      {"\"\xe2\x82\"", "stream did not contain valid UTF-8 at line 1 column 2"},
      // Over-long forms, encoded surrogates and code points past U+10FFFF.
      {"\"\xc0\x80\"", "stream did not contain valid UTF-8 at line 1 column 2"},
      {"\"\xe0\x80\xaf\"", "stream did not contain valid UTF-8 at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "stream did not contain valid UTF-8 at line 1 column 2"},
      {"\"\xf4\x90\x80\x80\"", "stream did not contain valid UTF-8 at line 1 column 2"},
      {"[1,\n\"\xc3\xa9\xfe\"]", "stream did not contain valid UTF-8 at line 2 column 4"},
      // Bad bytes are found before any syntax error that precedes them.
      {"x \xff", "stream did not contain valid UTF-8 at line 1 column 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(c.text), c.error) << c.text;
  }
}

TEST(JsonPullReader, OnlyWhiteSpaceMayFollowTheValue) {
  EXPECT_EQ(read_error("{} \n\t\r "), "(accepted)");
  EXPECT_EQ(read_error("{} {}"), "trailing characters at line 1 column 4");
  EXPECT_EQ(read_error("1 2"), "trailing characters at line 1 column 3");
  EXPECT_EQ(read_error("\"a\"\""), "trailing characters at line 1 column 4");
}

}  // namespace
}  // namespace koru
