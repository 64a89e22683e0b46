/*
 * Pins down, character for character, the JSON text that JsonWriter builds, in compact and pretty
 * form. Tests feed it tokens in document order, with a key before the value of each object member,
 * then compare what take() or take_file_text() hands back. Whole nlohmann trees go in through
 * json_value(), which has to match the token calls in layout but puts members in byte order. The
 * last test closes the loop: written text is read by read_whole() and by Json::parse(), compared
 * with the source value, and written once more.
 */
#include "model/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "json_pull_text.h"

namespace koru {
namespace {

using Json = nlohmann::ordered_json;

// One object with every kind of token, written by tokens.
std::string sample(bool pretty) {
  JsonWriter writer(pretty);
  writer.begin_object();
  writer.key("list");
  writer.begin_array();
  // Each extreme fits only its own type: 18446744073709551615 is above the int64 maximum and the
  // next value is below zero, so sending either through the other type would print different
  // digits.
  writer.unsigned_value(std::numeric_limits<std::uint64_t>::max());
  writer.signed_value(std::numeric_limits<std::int64_t>::min());
  writer.double_value(1.5);
  writer.bool_value(true);
  writer.bool_value(false);
  writer.null_value();
  writer.string_value("s");
  writer.begin_array();
  writer.end_array();
  writer.begin_object();
  writer.end_object();
  writer.end_array();
  writer.key("empty");
  writer.begin_object();
  writer.end_object();
  writer.key("inner");
  writer.begin_object();
  writer.key("a");
  // A whole double keeps its fraction: both layout tests expect 0.0 here, not 0, which would read
  // as an integer.
  writer.double_value(0.0);
  writer.end_object();
  writer.end_object();
  return writer.take();
}

TEST(JsonWriter, CompactTextHasNoWhiteSpaceBetweenTokens) {
  EXPECT_EQ(sample(false),
            R"({"list":[18446744073709551615,-9223372036854775808,1.5,true,false,null,"s",[],{}],)"
            R"("empty":{},"inner":{"a":0.0}})");
}

TEST(JsonWriter, PrettyTextIndentsTwoSpacesPerLevel) {
  EXPECT_EQ(sample(true), R"({
  "list": [
    18446744073709551615,
    -9223372036854775808,
    1.5,
    true,
    false,
    null,
    "s",
    [],
    {}
  ],
  "empty": {},
  "inner": {
    "a": 0.0
  }
})");
}

TEST(JsonWriter, TakeLeavesTheWriterEmptyForTheNextText) {
  JsonWriter writer(false);
  writer.begin_array();
  writer.unsigned_value(1);
  // The array is still open here, and take() gives back the unfinished text as it stands. The next
  // text has to start as [2], with no comma carried over, so the nesting state is reset along with
  // the text.
  EXPECT_EQ(writer.take(), "[1");
  writer.begin_array();
  writer.unsigned_value(2);
  writer.end_array();
  EXPECT_EQ(writer.take(), "[2]");
  EXPECT_EQ(writer.take(), "");
}

// Each value goes to the writer of its type: a signed value taken for an
// unsigned one, or a bool for a number, would change the text.
TEST(JsonWriter, OptionalValuesAreWrittenByTheirTypeOrAsNull) {
  JsonWriter writer(false);
  writer.begin_array();
  writer.optional_value(std::optional<std::int64_t>(-1));
  writer.optional_value(std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max()));
  writer.optional_value(std::optional<double>(0.1));
  writer.optional_value(std::optional<bool>(false));
  writer.optional_value(std::optional<std::string>("a\"b"));
  writer.optional_value(std::optional<std::int64_t>());
  writer.optional_value(std::optional<std::uint64_t>());
  writer.optional_value(std::optional<double>());
  writer.optional_value(std::optional<bool>());
  writer.optional_value(std::optional<std::string>());
  writer.end_array();
  EXPECT_EQ(writer.take(),
            "[-1,18446744073709551615,0.1,false,\"a\\\"b\",null,null,null,null,null]");
}

TEST(JsonWriter, FileTextEndsInOneNewlineAndEmptiesTheWriter) {
  JsonWriter writer(true);
  writer.begin_object();
  writer.end_object();
  EXPECT_EQ(writer.take_file_text(), "{}\n");
  writer.null_value();
  EXPECT_EQ(writer.take_file_text(), "null\n");
}

TEST(JsonWriter, StringsEscapeQuotesBackslashesAndControlsOnly) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1a\x1f", 4), R"("\u0000\u0001\u001a\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      // DEL, C1 controls, other non-ASCII text and bytes that are not UTF-8
      // pass as they are.
      {"\x7f", "\"\x7f\""},
      {"\xc2\x85 \xc3\xa9 \xe2\x80\xae \xf0\x9f\x98\x80",
       "\"\xc2\x85 \xc3\xa9 \xe2\x80\xae \xf0\x9f\x98\x80\""},
      {"\xff\xfe", "\"\xff\xfe\""},
  };
  for (const Case& c : cases) {
    for (const bool pretty : {false, true}) {
      JsonWriter writer(pretty);
      writer.string_value(c.text);
      EXPECT_EQ(writer.take(), c.written);
      // take() left the writer empty, so a new text can start at once. A key has to be escaped
      // exactly as a value is, hence the same expected text for both.
      writer.begin_object();
      writer.key(c.text);
      writer.null_value();
      writer.end_object();
      EXPECT_EQ(writer.take(),
                pretty ? "{\n  " + c.written + ": null\n}" : "{" + c.written + ":null}");
    }
  }
}

TEST(JsonWriter, DoublesThatAreNotFiniteAreWrittenAsNull) {
  JsonWriter writer(false);
  writer.begin_array();
  writer.double_value(std::numeric_limits<double>::infinity());
  writer.double_value(-std::numeric_limits<double>::infinity());
  writer.double_value(std::numeric_limits<double>::quiet_NaN());
  // Large but finite, so it stays a number, and its exponent is written without a plus sign.
  writer.double_value(1e300);
  writer.end_array();
  EXPECT_EQ(writer.take(), "[null,null,null,1e300]");
}

TEST(JsonWriter, FreeFormValuesComeOutWithMembersInByteOrderAtEveryLevel) {
  // ordered_json keeps members in the order parsed, so the sorting seen below is the writer's
  // work. The empty key comes first, then B (0x42), a followed by NUL (0x61), z (0x7a) and the
  // accented key, whose first UTF-8 byte is 0xc3. Arrays keep their order, as [3,2,1] shows.
  const Json value = Json::parse(
      R"({"b":1,"a":{"z":[{"y":1,"x":2}],"\u00e9":3,"B":4,"a\u0000":5,"":6},"A":[3,2,1]})");
  JsonWriter writer(false);
  writer.json_value(value);
  EXPECT_EQ(writer.take(),
            "{\"A\":[3,2,1],\"a\":{\"\":6,\"B\":4,\"a\\u0000\":5,\"z\":[{\"x\":2,\"y\":1}],"
            "\"\xc3\xa9\":3},\"b\":1}");
}

TEST(JsonWriter, FreeFormValuesAreLaidOutAsTokensAre) {
  const Json value = Json::parse(
      R"({"list":[18446744073709551615,-9223372036854775808,1.5,true,false,null,"s",[],{}],)"
      R"("empty":{},"inner":{"a":0.0}})");
  for (const bool pretty : {false, true}) {
    // The same members, sorted.
    JsonWriter tokens(pretty);
    tokens.begin_object();
    tokens.key("empty");
    tokens.begin_object();
    tokens.end_object();
    tokens.key("inner");
    tokens.begin_object();
    tokens.key("a");
    tokens.double_value(0.0);
    tokens.end_object();
    tokens.key("list");
    // json_value() also serves as the value of a member after key(), at the depth the tokens have
    // reached.
    tokens.json_value(value["list"]);
    tokens.end_object();
    JsonWriter free_form(pretty);
    free_form.json_value(value);
    EXPECT_EQ(free_form.take(), tokens.take()) << pretty;
  }
}

TEST(JsonWriter, DeepValuesAreWrittenWithoutRecursion) {
  constexpr std::size_t kDepth = 200000;
  Json value = Json::array();
  for (std::size_t i = 0; i < kDepth; ++i) {
    Json outer = Json::array();
    // Moving hands over the whole nest in one step; a copy would walk all its levels again,
    // recursively, on each round. The empty array at the start plus 200000 wraps gives the 200001
    // bracket pairs expected below.
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  JsonWriter writer(false);
  writer.json_value(value);
  EXPECT_EQ(writer.take(), std::string(kDepth + 1, '[') + std::string(kDepth + 1, ']'));
}

// Every string, number and shape the writer produces reads back to the same
// value, by this project's reader and by an independent one, and writing
// what was read gives the same text.
TEST(JsonWriter, WrittenTextReadsBackToTheSameValue) {
  std::string every_ascii_byte;
  for (int byte = 0; byte < 0x80; ++byte) {
    every_ascii_byte += static_cast<char>(byte);
  }
  // 9007199254740993.0 is 2^53 + 1, which a double cannot hold, so 9007199254740992 is stored. 0.0
  // and -0.0 compare equal, as do an integer and a double of the same value, so == alone does not
  // notice a lost sign or a changed number type.
  std::vector<Json> values = {
      Json(nullptr),
      Json(true),
      Json(std::uint64_t{0}),
      Json(std::numeric_limits<std::uint64_t>::max()),
      Json(std::numeric_limits<std::int64_t>::min()),
      Json(std::int64_t{-1}),
      Json(0.0),
      Json(-0.0),
      Json(0.1),
      Json(-1234.5678),
      Json(1e16),
      Json(1.5e-7),
      Json(std::numeric_limits<double>::max()),
      Json(std::numeric_limits<double>::denorm_min()),
      Json(9007199254740993.0),
      Json(every_ascii_byte),
      Json("\xc2\x80\xc3\xa9\xe2\x80\xae\xef\xbf\xbf\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"),
      Json::array(),
      Json::object(),
  };
  // Members in byte order, as the writer puts them, so that what is read
  // back compares equal member by member.
  Json all_members = Json::object();
  // This key starts with byte 0x00, so it sorts ahead of the letters added next. The braces make a
  // one-element array whose element is the array of all values.
  all_members[every_ascii_byte] = Json::array({values});
  for (std::size_t i = 0; i < values.size(); ++i) {
    all_members[std::string(1, static_cast<char>('a' + i))] = values[i];
  }
  values.push_back(all_members);
  values.push_back(Json::array({all_members, all_members}));

  for (const Json& value : values) {
    for (const bool pretty : {false, true}) {
      JsonWriter writer(pretty);
      writer.json_value(value);
      const std::string text = writer.take();
      const PullOutcome read = read_whole(text);
      ASSERT_EQ(read.error, "") << text;
      EXPECT_EQ(read.value, value) << text;
      EXPECT_EQ(Json::parse(text), value) << text;
      JsonWriter again(pretty);
      again.json_value(read.value);
      // Catches what == lets through: had 0.0 been read back as the integer 0, the values would
      // compare equal but the second text would differ.
      EXPECT_EQ(again.take(), text);
    }
  }
}

}  // namespace
}  // namespace koru
