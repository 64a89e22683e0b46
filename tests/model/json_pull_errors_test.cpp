/*
 * Checks the failure messages of JsonPullReader: their wording, the line and column they end with,
 * and which failure survives when two are recorded. Whole texts go through read_error, which
 * checks UTF-8, reads one value and then requires the end, while other tests drive a reader by
 * hand with advance, fail and fail_at_next. Type errors come from fail_invalid_type, called with
 * the reader standing before a value that the call itself has to identify and describe.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "json_pull_text.h"
#include "model/json_pull_reader.h"

namespace koru {
namespace {

TEST(JsonPullErrors, PositionsCountLinesAndTheBytesOfTheLastOne) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {"x", "expected value at line 1 column 1"},
      {"   x", "expected value at line 1 column 4"},
      {"[\n1,\n2 3]", "expected `,` or `]` at line 3 column 3"},
      {"\n\n\n", "EOF while parsing a value at line 4 column 0"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
      // A carriage return is a byte of its line; only a line feed ends one.
      {"[1,\r\n\r2 3]", "expected `,` or `]` at line 2 column 4"},
      // Columns count bytes, not characters.
      {"[\"\xc3\xa9\xc3\xa9\" x]", "expected `,` or `]` at line 1 column 9"},
      {"{\"a\":1}\n\n  }", "trailing characters at line 3 column 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(c.text), c.error) << c.text;
  }
}

TEST(JsonPullErrors, TheFirstFailureIsKept) {
  JsonPullReader reader("[1, 2]");
  reader.advance();
  // Both calls return false, so a caller can fail and return in one statement. The second leaves
  // the message and the position of the first untouched.
  EXPECT_FALSE(reader.fail("first"));
  EXPECT_FALSE(reader.fail_at_next("second"));
  EXPECT_EQ(reader.error_message(), "first at line 1 column 1");
}

TEST(JsonPullErrors, FailNamesTheLastByteConsumedAndFailAtNextTheNextOne) {
  JsonPullReader here("ab\ncd");
  here.advance();
  here.advance();
  here.advance();
  EXPECT_FALSE(here.fail("here"));
  EXPECT_EQ(here.error_message(), "here at line 2 column 0");
  JsonPullReader next("ab\ncd");
  next.advance();
  next.advance();
  next.advance();
  EXPECT_FALSE(next.fail_at_next("next"));
  EXPECT_EQ(next.error_message(), "next at line 2 column 1");
  // With no next byte to point at, fail_at_next stays on the last one, column 2 here.
  JsonPullReader at_end("ab");
  at_end.advance();
  at_end.advance();
  EXPECT_FALSE(at_end.fail_at_next("end"));
  EXPECT_EQ(at_end.error_message(), "end at line 1 column 2");
}

TEST(JsonPullErrors, NumbersAreDescribedByTheirKindAndValue) {
  struct Case {
    JsonNumber number;
    std::string_view text;
  };
  const auto unsigned_number = [](std::uint64_t value) {
    JsonNumber number;
    // The kind tells which of the value fields holds the number, so the two are set together.
    number.kind = JsonNumber::Kind::unsigned_integer;
    number.unsigned_integer = value;
    return number;
  };
  const auto signed_number = [](std::int64_t value) {
    JsonNumber number;
    number.kind = JsonNumber::Kind::signed_integer;
    number.signed_integer = value;
    return number;
  };
  const auto floating = [](double value) {
    JsonNumber number;
    number.kind = JsonNumber::Kind::floating;
    number.floating = value;
    return number;
  };
  // Doubles keep a decimal point even when they are whole, and negative zero keeps its sign.
  const std::vector<Case> cases = {
      {unsigned_number(0), "integer `0`"},
      {unsigned_number(std::numeric_limits<std::uint64_t>::max()),
       "integer `18446744073709551615`"},
      {signed_number(-1), "integer `-1`"},
      {signed_number(std::numeric_limits<std::int64_t>::min()), "integer `-9223372036854775808`"},
      {floating(1.5), "floating point `1.5`"},
      {floating(-0.0), "floating point `-0.0`"},
      {floating(100.0), "floating point `100.0`"},
      {floating(1e20), "floating point `100000000000000000000.0`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_json_number(c.number), c.text);
  }
}

// The value found is consumed and named; the failure stands after it.
TEST(JsonPullErrors, AValueOfTheWrongTypeIsNamedWithWhatWasFound) {
  struct Case {
    std::string text;
    std::string error;
  };
  // 2^64 is one past the largest unsigned integer, so it is read as a double and printed with the
  // shortest digits that lead back to it. Containers are named from their first byte without being
  // consumed, hence column 0. Empty text gives `expected value` here, while parse_value and
  // skip_value report an EOF for it.
  const std::vector<Case> cases = {
      {"null", "invalid type: null, expected u64 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected u64 at line 1 column 4"},
      {" false", "invalid type: boolean `false`, expected u64 at line 1 column 6"},
      {"-3", "invalid type: integer `-3`, expected u64 at line 1 column 2"},
      {"2.50", "invalid type: floating point `2.5`, expected u64 at line 1 column 4"},
      {"1e3", "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
      {"-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {"18446744073709551616",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20"},
      {R"("5")", R"(invalid type: string "5", expected u64 at line 1 column 3)"},
      {"[1]", "invalid type: sequence, expected u64 at line 1 column 0"},
      {"{}", "invalid type: map, expected u64 at line 1 column 0"},
      // What cannot be read is reported as such.
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {R"("\q")", "invalid escape at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"", "expected value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    JsonPullReader reader(c.text);
    // Peeking moves past the leading space of ` false` without consuming the value; the space
    // still counts in column 6.
    reader.peek_token();
    EXPECT_FALSE(reader.fail_invalid_type("u64")) << c.text;
    EXPECT_EQ(reader.error_message(), c.error) << c.text;
  }
}

// A string found is quoted for the message: short escapes for
// quote, backslash, NUL, tab, CR and LF, \u{..} for other C0 and C1 controls
// and DEL, everything else as it is; at most 200 bytes, then "...".
TEST(JsonPullErrors, AStringFoundIsQuotedWithItsControlsEscaped) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const std::string long_text(250, 'y');
  // U+00A0 is the first character past the C1 controls and stays as it is. The 250-byte string is
  // cut after 200, and the dots stand outside the closing quote.
  const std::vector<Case> cases = {
      {R"("a\"b\\c")", R"("a\"b\\c")"},
      {R"("\u0000\t\r\n")", R"("\0\t\r\n")"},
      {R"("\u0001\b\f\u001b\u001f")", R"("\u{1}\u{8}\u{c}\u{1b}\u{1f}")"},
      {R"("\u007f\u0080\u009f\u00a0")", "\"\\u{7f}\\u{80}\\u{9f}\xc2\xa0\""},
      {"\"\xc3\xa9\xe2\x80\xae\"", "\"\xc3\xa9\xe2\x80\xae\""},
      {"\"" + long_text + "\"", "\"" + std::string(200, 'y') + "\"..."},
  };
  for (const Case& c : cases) {
    JsonPullReader reader(c.text);
    EXPECT_FALSE(reader.fail_invalid_type("u64"));
    const std::string& error = reader.error_message();
    // The comparison stops before the position, so the cases need not give one.
    const std::string expected_start = "invalid type: string " + c.quoted + ", expected u64 at ";
    EXPECT_EQ(error.substr(0, expected_start.size()), expected_start) << c.text;
  }
}

}  // namespace
}  // namespace koru
