/*
 * Checks the values parse_value builds and how skip_value compares with it. Expected values come
 * from nlohmann::ordered_json, either parsed from the same data or assigned member by member.
 * Reading and skipping are then run on the same texts: both have to stop at the same place after a
 * good value, while for broken ones some messages differ, and skipping accepts a string that
 * reading rejects. The nesting limit and truncated texts are tested through read_error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "json_pull_text.h"
#include "model/json_pull_reader.h"

namespace koru {
namespace {

using Json = nlohmann::ordered_json;

// `depth` lists nested in each other, the innermost holding `inner`.
std::string nested_lists(std::size_t depth, std::string_view inner = "") {
  // nested_lists(2, "7") gives `[[7]]`.
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// nested_objects(2) gives `{"k":{"k":0}}`; the innermost member needs a value, so it holds 0.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) {
    text += R"({"k":)";
  }
  text += "0";
  return text + std::string(depth, '}');
}

TEST(JsonPullValues, ValuesOfEveryTypeAreBuiltInTheirOrder) {
  const PullOutcome read = read_whole(
      " {\"b\" : [1, -2, 3.5, \"x\\u00e9\", true, false, null, {}, []],\n"
      "\t\"a\":{\"c\":[[]], \"big\":18446744073709551615, \"low\":-9223372036854775808}} ");
  ASSERT_EQ(read.error, "");
  const Json expected =
      Json::parse(R"({"b":[1,-2,3.5,"x\u00e9",true,false,null,{},[]],)"
                  R"("a":{"c":[[]],"big":18446744073709551615,"low":-9223372036854775808}})");
  EXPECT_EQ(read.value, expected);
  // Comparing the dumps fixes the order of the members and the way the numbers are written.
  EXPECT_EQ(read.value.dump(), expected.dump());
  // Numbers of different kinds can compare equal in nlohmann, so the kinds are checked apart from
  // the values. is_number_integer is true for unsigned numbers too, hence the second condition for
  // -2.
  EXPECT_TRUE(read.value["b"][0].is_number_unsigned());
  EXPECT_TRUE(read.value["b"][1].is_number_integer() && !read.value["b"][1].is_number_unsigned());
  EXPECT_TRUE(read.value["b"][2].is_number_float());
  EXPECT_TRUE(read.value["a"]["big"].is_number_unsigned());
}

// A name given twice keeps its first place and its last value, both before
// and after an object grows large enough to index its members: the same as
// an ordered map assigned member by member.
TEST(JsonPullValues, RepeatedNamesKeepTheirFirstPlaceAndLastValue) {
  // The fixed seed makes the rounds the same in each run, so a failure can be repeated.
  std::mt19937 random(20270101);
  for (int round = 0; round < 300; ++round) {
    // Up to 39 members draw from at most 24 names, so a round with more than 24 members is certain
    // to repeat one. With 0 members the text is an empty object.
    const std::size_t members = random() % 40;
    const std::size_t names = 1 + random() % 24;
    std::string text = "{";
    Json expected = Json::object();
    for (std::size_t i = 0; i < members; ++i) {
      const std::string name = "n" + std::to_string(random() % names);
      text += (i == 0 ? "\"" : ",\"") + name + "\":" + std::to_string(i);
      // Assigning to a known name overwrites its value in place, and a new name goes to the end:
      // n0, n1, n0 ends as {"n0":2,"n1":1}.
      expected[name] = i;
    }
    text += "}";
    const PullOutcome read = read_whole(text);
    ASSERT_EQ(read.error, "") << text;
    ASSERT_EQ(read.value.dump(), expected.dump()) << text;
  }
}

TEST(JsonPullValues, NestingStopsAtOneHundredTwentySevenOpenContainers) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  // `{"k":` takes 5 bytes, so the 128th brace is at 127 * 5 + 1 = 636. In the failing case with
  // two siblings the first ends at byte 253, the comma is byte 254 and the 127th bracket after it
  // is at 381, at depth 128 with the outer list.
  const std::vector<Case> cases = {
      {nested_lists(127), "(accepted)"},
      {nested_lists(128), "recursion limit exceeded at line 1 column 128"},
      {nested_lists(1000), "recursion limit exceeded at line 1 column 128"},
      {nested_objects(127), "(accepted)"},
      {nested_objects(128), "recursion limit exceeded at line 1 column 636"},
      // Closed containers give their level back.
      {"[" + nested_lists(126) + "," + nested_lists(126) + "," + nested_lists(126) + "]",
       "(accepted)"},
      {"[" + nested_lists(126) + "," + nested_lists(127) + "]",
       "recursion limit exceeded at line 1 column 381"},
      // Brackets inside strings do not nest.
      {nested_lists(126, R"("[[[[{{{{")"), "(accepted)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(c.text), c.error) << c.text.substr(0, 40);
  }
}

TEST(JsonPullValues, TruncatedTextsFailAtTheirEnd) {
  const std::string whole = R"({"a":[1,{"b":"c\u00e9"},true],"d":-1.5e3})";
  // The full length is left out, because that text is accepted. The text is one line of ASCII, so
  // the column of the failure equals the number of bytes kept.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    const std::string part = whole.substr(0, length);
    const std::string error = read_error(part);
    EXPECT_NE(error.find("EOF while parsing"), std::string::npos) << part << ": " << error;
    EXPECT_NE(error.find(" at line 1 column " + std::to_string(length)), std::string::npos)
        << part << ": " << error;
  }
  EXPECT_EQ(read_error(whole), "(accepted)");
}

// Where a value is skipped it is checked for the same syntax as where it is
// read, and the reader stands after it at the same place.
TEST(JsonPullValues, SkippingAcceptsWhatReadingAcceptsAndStopsAtTheSamePlace) {
  const std::vector<std::string> values = {
      "0",
      "-12.5e-3",
      "18446744073709551615",
      "true",
      "null",
      R"("a \"quoted\" ] } [ { \\ \/ \u00e9")",
      "[]",
      "{}",
      R"([1,[2,[3,{}]],{"a":[]}])",
      R"({"a":{"b":{"c":[true,false,null]}},"d":"]"})",
      " [ 1 , 2 ] ",
      nested_lists(127),
      nested_objects(127),
  };
  for (const std::string& value : values) {
    // The 7 is a marker: a reader that stops too early or too far does not find it as its next
    // token.
    const std::string text = value + " 7";
    JsonPullReader reading(text);
    Json ignored;
    ASSERT_TRUE(reading.parse_value(ignored)) << value << ": " << reading.error_message();
    JsonPullReader skipping(text);
    ASSERT_TRUE(skipping.skip_value()) << value << ": " << skipping.error_message();
    EXPECT_EQ(skipping.peek_token(), '7') << value;
    EXPECT_EQ(reading.peek_token(), '7') << value;
  }
}

TEST(JsonPullValues, SkippingRejectsBrokenValues) {
  // What skipping reports, and what reading reports for the same text.
  struct Case {
    std::string text;
    std::string_view skipped;
    std::string_view read;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0",
       "EOF while parsing a value at line 1 column 0"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4", "expected `,` or `]` at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3",
       "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2",
       "EOF while parsing a list at line 1 column 2"},
      {"[}", "expected value at line 1 column 2", "expected value at line 1 column 2"},
      {R"({"a" 1})", "expected `:` at line 1 column 6", "expected `:` at line 1 column 6"},
      {R"({"a":})", "expected value at line 1 column 6", "expected value at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8",
       "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2",
       "key must be a string at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6",
       "EOF while parsing an object at line 1 column 6"},
      {R"(["\q"])", "invalid escape at line 1 column 4", "invalid escape at line 1 column 4"},
      {"[01]", "invalid number at line 1 column 3", "invalid number at line 1 column 3"},
      {"[-]", "invalid number at line 1 column 3", "invalid number at line 1 column 3"},
      {"[tru]", "expected ident at line 1 column 5", "expected ident at line 1 column 5"},
      {nested_lists(128), "recursion limit exceeded at line 1 column 128",
       "recursion limit exceeded at line 1 column 128"},
      // A comma before the end: reading names it, skipping finds no value.
      {"[1,]", "expected value at line 1 column 4", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "key must be a string at line 1 column 8",
       "trailing comma at line 1 column 8"},
  };
  for (const Case& c : cases) {
    JsonPullReader skipping(c.text);
    // skip_value alone has to find the fault, without a check of the end after it.
    EXPECT_FALSE(skipping.skip_value()) << c.text;
    EXPECT_EQ(skipping.error_message(), c.skipped) << c.text.substr(0, 40);
    EXPECT_EQ(read_error(c.text), c.read) << c.text.substr(0, 40);
  }
}

TEST(JsonPullValues, SkippedStringsAreNotCheckedForSurrogatePairs) {
  // Skipping checks the form of escapes, so `\q` is refused above, but not whether surrogates pair
  // up. A value that was skipped may therefore still fail when it is read.
  JsonPullReader skipping(R"("\udc00")");
  EXPECT_TRUE(skipping.skip_value()) << skipping.error_message();
  EXPECT_EQ(read_error(R"("\udc00")"), "lone leading surrogate in hex escape at line 1 column 7");
}

}  // namespace
}  // namespace koru
