/*
 * Feeds JSON texts to parse_scan_result() and checks the records it returns or the exact error
 * with its line and column. Small builders wrap a fragment into an otherwise valid document, so an
 * error belongs to the fragment and its column can be counted from a fixed prefix; error_of() and
 * parsed() then reduce the result to a message or a record. Several cases go through
 * serialize_scan_result() first, to check that writing and reading agree. Tree cases need a cut in
 * `meta` beside the tree, because the reader checks one against the other.
 */
#include "model/document_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/document_writer.h"

namespace koru {
namespace {

// Holds the three members the reader requires and is 49 bytes long, so text appended after it
// starts at column 50.
constexpr const char* kMinimal = R"({"timestamp":"x","partitions":[],"categories":[]})";

// The minimal document with `members` added after its three required ones.
std::string with_members(const std::string& members) {
  // `members` has to bring its own leading comma, which then stands at column 49.
  return R"({"timestamp":"x","partitions":[],"categories":[])" + members + "}";
}

std::string with_partition(const std::string& partition) {
  return R"({"timestamp":"x","partitions":[)" + partition + R"(],"categories":[]})";
}

std::string with_category(const std::string& category) {
  return R"({"timestamp":"x","partitions":[],"categories":[)" + category + "]}";
}

std::string partition_with_total(const std::string& total) {
  // The number starts at column 79, so `-1` ends, and is reported, at column 80. `total` is
  // inserted as raw JSON, which lets wrong types and broken numbers be tried too.
  return with_partition(R"({"mount":"/","device":"d","fstype":"f","total":)" + total +
                        R"(,"used":2,"available":3})");
}

std::string error_of(const std::string& text) {
  const Result<ScanResult> result = parse_scan_result(text);
  // The marker for success differs from the expected error texts, so accepted and refused
  // documents fit the same comparison.
  return result.ok() ? "(accepted)" : result.error().message;
}

ScanResult parsed(const std::string& text) {
  Result<ScanResult> result = parse_scan_result(text);
  // A fatal assertion cannot be used in a function that returns a value; after a failure the test
  // goes on with an empty result.
  EXPECT_TRUE(result.ok()) << result.error().message;
  return result.ok() ? std::move(result).value() : ScanResult{};
}

// The names a category may have, as listed at the end of the unknown-variant messages. Matching is
// exact, so `HOME` is refused.
constexpr const char* kUnknownCategory =
    ", expected one of `system_deploy`, `data_deploy`, `mod_layer`, `snapshot`, `quillfen`, "
    "`home`, `other`";

TEST(DocumentReader, RecordErrorsNameTheFieldAndPosition) {
  // Numbers split by form: `-1` is an integer outside the range and so an invalid value, while
  // `-0`, `1e2` and 2^64 are read as floating point and so have the wrong type. 2^64 appears as
  // 18446744073709552000.0, the digits of a double.
  const struct {
    std::string text;
    // Length errors of the array form name the full number of fields, even where fewer would do: a
    // partition with five values is told of 9, although six are accepted elsewhere. One value too
    // many counts as trailing characters instead.
    std::string message;
  } cases[] = {
      {R"({"timestamp":"x","partitions":[]})", "missing field `categories` at line 1 column 33"},
      {R"({"categories":[]})", "missing field `timestamp` at line 1 column 17"},
      {with_partition(R"({"mount":"/","device":"d","fstype":"f","used":2,"available":3})"),
       "missing field `total` at line 1 column 93"},
      {R"({"timestamp":"x","timestamp":"y","partitions":[],"categories":[]})",
       "duplicate field `timestamp` at line 1 column 28"},
      {"{\"timestamp\":\"x\",\n\"timestamp\"\n\n:\"y\"}",
       "duplicate field `timestamp` at line 4 column 0"},
      {with_partition(R"({"mount":"/","mount":"/"})"),
       "duplicate field `mount` at line 1 column 51"},
      {with_category(R"({"name":"HOME","physical_bytes":1,"logical_bytes":2})"),
       std::string("unknown variant `HOME`") + kUnknownCategory + " at line 1 column 61"},
      {with_members(R"(,"top_dirs":[{"path":"/a","category":"bogus"}])"),
       std::string("unknown variant `bogus`") + kUnknownCategory + " at line 1 column 92"},
      {partition_with_total("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 80"},
      {partition_with_total("1.5"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 81"},
      {partition_with_total("18446744073709551616"),
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 98"},
      {partition_with_total("-0"),
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 80"},
      {partition_with_total("1e2"),
       "invalid type: floating point `100.0`, expected u64 at line 1 column 81"},
      {partition_with_total(R"("5")"),
       R"(invalid type: string "5", expected u64 at line 1 column 81)"},
      {partition_with_total("true"),
       "invalid type: boolean `true`, expected u64 at line 1 column 82"},
      {partition_with_total("null"), "invalid type: null, expected u64 at line 1 column 82"},
      {partition_with_total("[]"), "invalid type: sequence, expected u64 at line 1 column 78"},
      {R"({"timestamp":5,"partitions":[],"categories":[]})",
       "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"timestamp": {"a":1},"partitions":[],"categories":[]})",
       "invalid type: map, expected a string at line 1 column 14"},
      {R"({"timestamp":"a\"b\\c\n","partitions":[],"categories":[],"meta":"x"})",
       R"(invalid type: string "x", expected a map at line 1 column 67)"},
      {R"({"timestamp":"x","partitions":{},"categories":[]})",
       "invalid type: map, expected a sequence at line 1 column 30"},
      {R"({"timestamp":"x","partitions":[null],"categories":[]})",
       "invalid type: null, expected struct PartitionUsage at line 1 column 35"},
      {with_members(
           R"(,"recommendations":[{"level":"l","title":"t","message":"m","evidence":{"a":5}}])"),
       "invalid type: integer `5`, expected a string at line 1 column 124"},
      {with_partition(
           R"({"mount":"/","device":"d","fstype":"f","total":1,"used":2,"available":3,"scoped":1})"),
       "invalid type: integer `1`, expected a boolean at line 1 column 113"},
      {"5", "invalid type: integer `5`, expected struct ScanResult at line 1 column 1"},
      {"[]", "invalid length 0, expected struct ScanResult with 8 elements at line 1 column 2"},
      {R"(["x",[]])",
       "invalid length 2, expected struct ScanResult with 8 elements at line 1 column 8"},
      {with_partition(R"(["/","d","f",1,2])"),
       "invalid length 5, expected struct PartitionUsage with 9 elements at line 1 column 48"},
      {with_category(R"(["home",1])"),
       "invalid length 2, expected struct CategoryUsage with 3 elements at line 1 column 57"},
      {with_members(R"(,"top_dirs":[["/a","home","/",1]])"),
       "invalid length 4, expected struct TopDir with 5 elements at line 1 column 80"},
      {with_members(R"(,"recommendations":[["safe","t"]])"),
       "invalid length 2, expected struct Recommendation with 4 elements at line 1 column 80"},
      {with_partition(R"(["/","d","f",1,2,3,"8:1","/",true,5])"),
       "trailing characters at line 1 column 66"},
      {with_category("5"),
       "invalid type: integer `5`, expected struct CategoryUsage at line 1 column 48"},
      {with_category(R"({"name":5})"), "expected value at line 1 column 56"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.text), c.message) << c.text;
  }
}

// A hostile document cannot flood the error line: what it quotes stops after
// 200 bytes, never inside a character, and says so.
TEST(DocumentReader, ErrorsQuoteAtMostTwoHundredBytesOfTheInput) {
  // The three-byte character takes bytes 200 to 202. Cutting at 200 would keep its first byte
  // alone, so the cut moves back to 199.
  const std::string long_name = std::string(199, 'a') + "\u4e2d" + std::string(300, 'b');
  const std::string shown = std::string(199, 'a') + "...";
  // The mark stands outside the quotes of a string value but inside the backticks of an unknown
  // variant.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {partition_with_total("\"" + long_name + "\""),
       "invalid type: string \"" + std::string(199, 'a') + "\"..., expected u64"},
      {with_category(R"({"name":")" + long_name + R"(","physical_bytes":1,"logical_bytes":2})"),
       "unknown variant `" + shown + "`"},
  };
  for (const auto& c : cases) {
    const std::string message = error_of(c.text);
    EXPECT_TRUE(message.starts_with(c.message)) << message;
    EXPECT_LT(message.size(), 400u) << message;
  }
}

// End-of-input errors carry the number of bytes read as their column, so an empty text gives
// column 0. Many others point at the byte that cannot continue the text: in `01` the second digit,
// after a trailing comma the closing bracket.
TEST(DocumentReader, SyntaxErrorsUseTheJsonReadersTexts) {
  const struct {
    // The `version` rows show that a value skipped under an unknown key must still be well-formed
    // JSON.
    std::string text;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"timestamp":)", "EOF while parsing a value at line 1 column 13"},
      {R"({"timestamp":"x)", "EOF while parsing a string at line 1 column 15"},
      {R"({"timestamp":"x",}")", "trailing comma at line 1 column 18"},
      {R"({"timestamp":"x" "a"})", "expected `,` or `}` at line 1 column 18"},
      {R"({"timestamp" "x"})", "expected `:` at line 1 column 14"},
      {"{timestamp:1}", "key must be a string at line 1 column 2"},
      {R"({"timestamp":nul,"partitions":[],"categories":[]})",
       "expected ident at line 1 column 17"},
      {std::string(kMinimal) + " x", "trailing characters at line 1 column 51"},
      {std::string(kMinimal) + "\n\n  }", "trailing characters at line 3 column 3"},
      {R"({"timestamp":"x","partitions":[)", "EOF while parsing a list at line 1 column 31"},
      {R"({"timestamp":"x","partitions":[,)", "expected value at line 1 column 32"},
      {R"(["x",[],[] 5])", "expected `,` or `]` at line 1 column 12"},
      {R"(["x",[],[],])", "trailing comma at line 1 column 12"},
      {partition_with_total("01"), "invalid number at line 1 column 80"},
      {partition_with_total("1.x"), "invalid number at line 1 column 81"},
      {partition_with_total("-x"), "invalid number at line 1 column 80"},
      {partition_with_total("1e400"), "number out of range at line 1 column 83"},
      {with_members(R"(,"meta":{"a":"\q"})"), "invalid escape at line 1 column 64"},
      {with_members(R"(,"meta":{"a":"\uZZZZ"})"), "invalid escape at line 1 column 65"},
      {with_members(R"(,"meta":{"a":"\udc00"})"),
       "lone leading surrogate in hex escape at line 1 column 68"},
      {with_members(R"(,"meta":{"a":"\ud800\u0041"})"),
       "lone leading surrogate in hex escape at line 1 column 74"},
      {with_members(R"(,"meta":{"a":"\ud800x"})"),
       "unexpected end of hex escape at line 1 column 69"},
      {with_members(",\"meta\":{\"a\":\"a\x01\"}"),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 64"},
      {with_members(",\"meta\":{\"a\":\"a\nb\"}"),
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {with_members(R"(,"meta":{"a":[1,]})"), "trailing comma at line 1 column 65"},
      {with_members(R"(,"meta":{"a":{"b":1 "c":2}})"), "expected `,` or `}` at line 1 column 69"},
      {with_members(R"(,"meta":{"a":{1:2}})"), "key must be a string at line 1 column 63"},
      {with_members(R"(,"meta":{"a":[}})"), "expected value at line 1 column 63"},
      {"{\"timestamp\":\"x\",\n\"partitions\":[],\n  \"categories\":[]\n,\n\"meta\": "
       "{\"a\":\n[\n1,\n]}\n}",
       "trailing comma at line 8 column 1"},
      {with_members(R"(,"version":[1 2])"), "expected `,` or `]` at line 1 column 63"},
      {with_members(R"(,"version":{"a" 1})"), "expected `:` at line 1 column 65"},
      {with_members(R"(,"version":-)"), "invalid number at line 1 column 61"},
      {with_members(R"(,"version":x)"), "expected value at line 1 column 60"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.text), c.message) << c.text;
  }
}

TEST(DocumentReader, MinimalDocumentLeavesEveryOtherFieldEmpty) {
  const ScanResult result = parsed(kMinimal);
  EXPECT_EQ(result.timestamp, "x");
  EXPECT_TRUE(result.partitions.empty());
  EXPECT_TRUE(result.categories.empty());
  EXPECT_TRUE(result.partition_by_category.empty());
  EXPECT_TRUE(result.top_dirs.empty());
  EXPECT_TRUE(result.other_top_dirs.empty());
  EXPECT_TRUE(result.recommendations.empty());
  // Without a `meta` member the result holds an empty object, not null.
  EXPECT_EQ(result.meta, Meta::object());
}

TEST(DocumentReader, RecordsMayBeGivenAsArraysInDeclarationOrder) {
  // The eight values are timestamp, partitions, categories, partition_by_category, top_dirs,
  // other_top_dirs, recommendations and meta; a change in that order would shift the values of
  // such documents into other fields. The records inside are arrays as well, while one category
  // uses the tagged object form.
  const ScanResult result = parsed(
      R"(["t",[["/","d","f",1,2,3,"8:1","/r",true],["/p","d","f",4,5,6]],[["home",7,8]],)"
      R"({"/":[[{"other":null},9,10]]},[["/a","mod_layer","/",11,12]],[],[["safe","t","m",{"k":"v"}]],{"a":1}])");
  EXPECT_EQ(result.timestamp, "t");
  ASSERT_EQ(result.partitions.size(), 2u);
  EXPECT_EQ(result.partitions[0], (PartitionUsage{"/", "d", "f", 1, 2, 3, "8:1", "/r", true}));
  // The last three fields may be left out of the array and are then empty, empty and false; the
  // six before them are required.
  EXPECT_EQ(result.partitions[1], (PartitionUsage{"/p", "d", "f", 4, 5, 6, "", "", false}));
  EXPECT_EQ(result.categories, (std::vector<CategoryUsage>{{Category::home, 7, 8}}));
  EXPECT_EQ(result.partition_by_category.at("/"),
            (std::vector<CategoryUsage>{{Category::other, 9, 10}}));
  EXPECT_EQ(result.top_dirs, (std::vector<TopDir>{{"/a", Category::mod_layer, "/", 11, 12}}));
  ASSERT_EQ(result.recommendations.size(), 1u);
  EXPECT_EQ(result.recommendations[0].evidence.at("k"), "v");
  EXPECT_EQ(result.meta, Meta::parse(R"({"a":1})"));
}

TEST(DocumentReader, UnknownKeysAreSkippedAtEveryLevel) {
  // Contains a lone high surrogate, which is an error in a string that is kept but passes here,
  // because a skipped value is checked for form without decoding the escape.
  const std::string skipped = R"({"a":[1,-2.5e3,"\ud800",{"b":null,"c":[true,false]}],"d":{}})";
  // The unknown members stand before, between and after the known ones, so skipping must leave the
  // reader right at the next comma or closing brace.
  const ScanResult result = parsed(
      R"({"version":)" + skipped + R"(,"timestamp":"x","partitions":[{"x":1,"mount":"/",)" +
      R"("device":"d","fstype":"f","total":1,"used":2,"available":3,"y":)" + skipped +
      R"(}],"categories":[{"name":"home","z":)" + skipped +
      R"(,"physical_bytes":1,"logical_bytes":2}],)" +
      R"("recommendations":[{"level":"l","title":"t","message":"m","n":null}],)" +
      R"("top_dirs":[{"path":"/a","category":"home","mount":"/","physical_bytes":1,"logical_bytes":2,"q":"r"}]})");
  EXPECT_EQ(result.partitions.size(), 1u);
  EXPECT_EQ(result.categories.size(), 1u);
  EXPECT_EQ(result.recommendations.size(), 1u);
  EXPECT_EQ(result.top_dirs.size(), 1u);
}

TEST(DocumentReader, RepeatedKeysInsideMapsKeepTheLastValue) {
  std::string many_keys;
  // Forty members under twenty keys: `k0` gets 0 and then 20, `k19` gets 19 and then 39. The comma
  // after the last one is completed by the `z` member below, which makes 21 keys.
  for (int i = 0; i < 40; ++i) {
    many_keys += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
  }
  // Maps differ from records here: a repeated record field is an error, a repeated map key
  // replaces the value. For the partition `/`, the second, empty list must replace the first
  // instead of being appended to it.
  const ScanResult result = parsed(with_members(
      R"(,"partition_by_category":{"/":[["home",1,1]],"/":[]},)"
      R"("recommendations":[{"level":"l","title":"t","message":"m","evidence":{"a":"b","a":"c"}}],)"
      R"("meta":{"m":1,"n":{)" +
      many_keys + R"("z":0},"m":2})"));
  EXPECT_TRUE(result.partition_by_category.at("/").empty());
  EXPECT_EQ(result.recommendations[0].evidence.at("a"), "c");
  EXPECT_EQ(result.meta.size(), 2u);
  EXPECT_EQ(result.meta["m"], 2);
  const Meta& n = result.meta["n"];
  ASSERT_EQ(n.size(), 21u);
  EXPECT_EQ(n.begin().key(), "k0");
  EXPECT_EQ(n["k0"], 20);
  EXPECT_EQ(n["k19"], 39);
}

TEST(DocumentReader, NumbersAreReadAtTheirFullRange) {
  const ScanResult result = parsed(
      with_partition(R"({"mount":"/","device":"d","fstype":"f","total":18446744073709551615,)"
                     R"("used":0,"available":0})"));
  // 2^64 - 1 would lose its low digits as a double, so it has to arrive as an unsigned integer.
  EXPECT_EQ(result.partitions[0].total, 18446744073709551615ull);

  // Free-form numbers keep the type their text implies: signed for the negative integer, unsigned
  // for the one above the signed range, floating point for the others in this list.
  const ScanResult free_form = parsed(with_members(
      R"(,"meta":{"n":[-9223372036854775808,18446744073709551615,-0,1e-400,0.1,1E2]})"));
  const Meta& n = free_form.meta["n"];
  EXPECT_TRUE(n[0].is_number_integer() && !n[0].is_number_unsigned());
  EXPECT_EQ(n[0].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(n[1].is_number_unsigned());
  // Read as the integer 0, `-0` would lose its sign; a double keeps it.
  EXPECT_TRUE(n[2].is_number_float() && std::signbit(n[2].get<double>()));
  // Underflow rounds to zero and is accepted, unlike the overflow of `1e400`, which is refused as
  // out of range.
  EXPECT_EQ(n[3].get<double>(), 0.0);
  EXPECT_EQ(n[4].get<double>(), 0.1);
  EXPECT_EQ(n[5].get<double>(), 100.0);
}

TEST(DocumentReader, EscapesDecodeToUtf8) {
  const ScanResult result = parsed(
      R"({"timestamp":"\"\\\/\b\f\n\r\t\u00e9\u4e2d\ud83d\ude00","partitions":[],"categories":[]})");
  EXPECT_EQ(result.timestamp, "\"\\/\b\f\n\r\t\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

// Written back, a string that is not UTF-8 would not read the same: the
// writer replaces what does not decode, so two keys could become one.
TEST(DocumentReader, TextThatIsNotUtf8IsRefusedWherever) {
  // The position is that of the first byte that does not decode. `\xc0\xaf` is an overlong form of
  // `/` and `\xed\xa0\x80` an encoded surrogate; both have the bit pattern of UTF-8 but are not
  // valid. In the last row the document itself is complete, and the stray bytes after it are
  // reported as bad text rather than as trailing characters.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"\xff", "stream did not contain valid UTF-8 at line 1 column 1"},
      // A key of `meta` that differs from another only in a byte that is not UTF-8.
      {with_members(",\"meta\":{\"\xef\xbf\xbdtarted_at\":1,\n\"\xe3tarted_at\":2}"),
       "stream did not contain valid UTF-8 at line 2 column 2"},
      {with_members(",\"top_dirs\":[{\"path\":\"/a\xc0\xaf\"}]"),
       "stream did not contain valid UTF-8 at line 1 column 73"},
      // In a value the reader skips, and in a truncated sequence at the very end.
      {with_members(",\"future\":\"\xed\xa0\x80\""),
       "stream did not contain valid UTF-8 at line 1 column 60"},
      {std::string(kMinimal) + "\xe4\xb8",
       "stream did not contain valid UTF-8 at line 1 column 50"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.text), c.message) << c.text;
  }
  // Escapes are the way to write any character, and stay accepted.
  EXPECT_EQ(parsed(with_members(R"(,"meta":{"\u00e3tarted_at":1})")).meta.begin().key(),
            "\xc3\xa3tarted_at");
}

TEST(DocumentReader, CategoryMayUseTheTaggedObjectForm) {
  // The value beside the name is null, as it carries no data; the blanks around the colon check
  // that this form skips whitespace like other objects.
  EXPECT_EQ(
      parsed(with_category(R"({"name":{"snapshot" : null },"physical_bytes":1,"logical_bytes":2})"))
          .categories[0]
          .name,
      Category::snapshot);
  EXPECT_EQ(error_of(with_category(R"({"name":{"home":5}})")),
            "invalid type: integer `5`, expected unit at line 1 column 64");
}

TEST(DocumentReader, NestingIsLimitedWithoutExhaustingTheStack) {
  // A million levels would overflow the stack of a reader that recursed without a limit.
  const std::string deep(1000000, '[');
  // Braces count as well: two are open before the list, so the 126th `[` is the 128th level, at
  // column 13 + 126 = 139. Under `version` one brace is open and the column is 11 + 127 = 138,
  // which shows that skipped values obey the same limit.
  EXPECT_EQ(error_of(R"({"meta":{"a":)" + deep), "recursion limit exceeded at line 1 column 139");
  EXPECT_EQ(error_of(R"({"version":)" + deep), "recursion limit exceeded at line 1 column 138");
  // Depth is checked before types: the outer list would be the record's array
  // form, whose first field must be a string, but the nesting is reported.
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 128");
  // Below the limit the type error does appear, for the inner list that stands where the timestamp
  // belongs.
  EXPECT_EQ(error_of("[[1]]"), "invalid type: sequence, expected a string at line 1 column 1");

  // 127 open brackets in total are allowed, the 128th is not.
  const auto meta_depth = [](int levels) {
    // The document's brace and that of `meta` add two levels, so 125 brackets make 127 and 126
    // make 128.
    return with_members(R"(,"meta":{"a":)" + std::string(levels, '[') + std::string(levels, ']') +
                        "}");
  };
  EXPECT_EQ(error_of(meta_depth(125)), "(accepted)");
  EXPECT_EQ(error_of(meta_depth(126)), "recursion limit exceeded at line 1 column 187");
}

TEST(DocumentReader, EveryTruncationFailsWithAPositionedMessage) {
  ScanResult result;
  result.timestamp = "2025-03-01T10:20:30+08:00";
  result.partitions.push_back(PartitionUsage{"/", "/dev/sda", "ext4", 10, 5, 5, "", "", false});
  result.categories = {{Category::home, 1, 2}};
  result.top_dirs.push_back(TopDir{"/home/a", Category::home, "/", 1, 2});
  result.recommendations.push_back(Recommendation{"safe", "t", "m\u00e9", {{"k", "v"}}});
  result.meta["timing"] = Meta::object({{"elapsed_ms", 5}, {"files_per_second", 0.5}});
  for (const bool pretty : {false, true}) {
    const std::string text = serialize_scan_result(result, pretty);
    // Stops one byte short of the full text. The last byte must therefore be needed: a newline
    // after the closing brace would leave a complete document at the longest cut, which would be
    // accepted and fail the check.
    for (std::size_t length = 0; length < text.size(); ++length) {
      const std::string message = error_of(text.substr(0, length));
      EXPECT_NE(message.find(" at line "), std::string::npos) << length << ": " << message;
    }
  }
}

TEST(DocumentReader, RoundTripKeepsRecordsAndDropsWorkingFields) {
  ScanResult result;
  result.timestamp = "2025-03-01T10:20:30.5+08:00";
  result.partitions.push_back(PartitionUsage{
      "/persistent", "/dev/sdb1", "btrfs", 18446744073709551615ull, 1, 2, "8:17", "/@data", true});
  result.categories = {{Category::system_deploy, 1, 2}, {Category::quillfen, 3, 4}};
  result.partition_by_category["/persistent"] = {{Category::data_deploy, 5, 6}};
  result.top_dirs.push_back(TopDir{"/home/\"q\"\t", Category::home, "/", 7, 8});
  result.other_top_dirs.push_back(TopDir{"/opt", Category::other, "/", 9, 10});
  result.recommendations.push_back(Recommendation{"confirm", "t", "m", {{"a", "1"}, {"b", "2"}}});
  result.meta["scan_roots"] = {"/home", "/var/lib/quillfen"};
  result.meta["timing"] = Meta::object({{"elapsed_ms", 5}, {"files_per_second", 1234.5678}});
  result.meta["scanned_files"] = 42;

  // The writer leaves out `dev_id`, `root` and `scoped`, so they come back as defaults; the other
  // fields must match exactly, including 1234.5678 as a double.
  ScanResult expected = result;
  expected.partitions[0].dev_id.clear();
  expected.partitions[0].root.clear();
  expected.partitions[0].scoped = false;
  for (const bool pretty : {false, true}) {
    EXPECT_EQ(parsed(serialize_scan_result(result, pretty)), expected);
  }
}

// A document with `tree` (JSON text) and a cut of 1 MiB.
std::string with_tree(const std::string& tree, const std::string& meta = R"({"tree_min_mib":1})") {
  // `meta` comes before `tree` here; the opposite order is tried separately, as the cut may follow
  // the tree.
  return with_members(R"(,"meta":)" + meta + R"(,"tree":)" + tree);
}

// A tree node's JSON: `name_member` is "path" for a root, "name" below one.
std::string node(const std::string& name_member, const std::string& name,
                 const std::string& figures, const std::string& dirs = "",
                 const std::string& files = "") {
  return "{\"" + name_member + "\":\"" + name + "\"," + figures + ",\"dirs\":[" + dirs +
         "],\"large_files\":[" + files + "]}";
}

std::string figures(std::uint64_t physical, std::uint64_t logical, std::uint64_t files) {
  // Gives bare members without braces, to be placed inside a node.
  return R"("physical_bytes":)" + std::to_string(physical) + R"(,"logical_bytes":)" +
         std::to_string(logical) + R"(,"files":)" + std::to_string(files);
}

std::string large_file(const std::string& name, std::uint64_t physical, std::uint64_t logical) {
  return R"({"name":")" + name + R"(","physical_bytes":)" + std::to_string(physical) +
         R"(,"logical_bytes":)" + std::to_string(logical) + "}";
}

constexpr std::uint64_t kMiB = 1048576;

// The message without its position, which every reading error carries.
std::string without_position(const std::string& message) {
  // Searches from the end, since the quoted input could itself contain these words. A message
  // without a position is marked, so that it fails the comparison.
  const std::size_t at = message.rfind(" at line ");
  return at == std::string::npos ? message + " (no position)" : message.substr(0, at);
}

TEST(DocumentReader, TreeRoundTripsWithItsCut) {
  ScanResult result;
  result.timestamp = "t";
  result.meta["tree_min_mib"] = 1;
  // A node may hold more than it lists: this one counts 6 MiB in two files, of which one file with
  // 5 MiB appears.
  TreeDir downloads{"Downloads", 6 * kMiB, 6 * kMiB, 2, {}, {{"ubuntu.iso", 5 * kMiB, 5 * kMiB}}};
  // The file of 1 MiB with a logical size of 1 byte is kept because the cut looks at physical
  // bytes. The entries sum to 7 of the node's 8 MiB and to 3 of its 5 files.
  TreeDir li{"li", 8 * kMiB, 9 * kMiB, 5, {downloads}, {{"notes \"1\".bin", kMiB, 1}}};
  // Roots are exempt from the cut, so one with zero figures comes back as well.
  result.tree = std::vector<TreeDir>{{"/home", 10 * kMiB, 11 * kMiB, 7, {li}, {}},
                                     {"/var/lib/quillfen", 0, 0, 0, {}, {}}};
  for (const bool pretty : {false, true}) {
    EXPECT_EQ(parsed(serialize_scan_result(result, pretty)), result);
  }
  // An empty tree is still a tree: present, and written back.
  result.tree->clear();
  EXPECT_EQ(parsed(serialize_scan_result(result, false)), result);
  EXPECT_FALSE(parsed(kMinimal).tree.has_value());
}

// The newest modification time is optional on every node and file: written
// only when known, read back exactly (negative and far times too), absent
// when the document lacks it.
TEST(DocumentReader, NewestModificationTimesRoundTripAndMayBeAbsent) {
  ScanResult result;
  result.timestamp = "t";
  result.meta["tree_min_mib"] = 1;
  TreeDir old{"old", 2 * kMiB, 2 * kMiB, 1, {}, {{"a.iso", 2 * kMiB, 2 * kMiB, -86400}}, -86400};
  // `b.tar` has no time while its directory does; the member must then be left out, not written as
  // 0 or null.
  TreeDir known{"/home", 5 * kMiB, 5 * kMiB, 3, {old}, {{"b.tar", 3 * kMiB, 3 * kMiB}}, INT64_MAX};
  result.tree = std::vector<TreeDir>{known};
  for (const bool pretty : {false, true}) {
    const std::string text = serialize_scan_result(result, pretty);
    EXPECT_EQ(parsed(text), result);
  }
  const std::string compact = serialize_scan_result(result, false);
  EXPECT_NE(compact.find(R"("files":3,"newest_mtime":9223372036854775807,"dirs")"),
            std::string::npos);
  EXPECT_NE(compact.find(R"({"name":"b.tar","physical_bytes":3145728,"logical_bytes":3145728})"),
            std::string::npos);
  // The largest signed value is 9223372036854775807. One more still fits an unsigned integer and
  // is therefore reported as an integer of invalid value, not as floating point like 2^64 in
  // `total`.
  const struct {
    std::string value;
    std::string message;
  } wrong[] = {
      {"1.5", "invalid type: floating point `1.5`, expected i64"},
      {"\"x\"", "invalid type: string \"x\", expected i64"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const auto& c : wrong) {
    // No `meta` is given, yet the type error is what appears: the missing cut is not reported
    // before the members have been read.
    const std::string tree = R"(,"tree":[{"path":"/home",)" + figures(0, 0, 0) +
                             R"(,"newest_mtime":)" + c.value + R"(,"dirs":[],"large_files":[]}])";
    EXPECT_EQ(without_position(error_of(with_members(tree))), c.message) << c.value;
  }
}

TEST(DocumentReader, TreeFollowsTheRecordRules) {
  const std::string li = node("name", "li", figures(2 * kMiB, 2 * kMiB, 1));
  // Members in any order, the cut after the tree, unknown keys skipped,
  // nodes given as arrays.
  const ScanResult result = parsed(with_members(
      R"(,"tree":[{"large_files":[],"dirs":[)" + li + R"(],"future":{"x":[1]},"path":"/home",)" +
      figures(3 * kMiB, 3 * kMiB, 2) + R"(},["/opt",5,6,0,[],[]]],"meta":{"tree_min_mib":1})"));
  ASSERT_TRUE(result.tree.has_value());
  ASSERT_EQ(result.tree->size(), 2u);
  EXPECT_EQ((*result.tree)[0],
            (TreeDir{"/home", 3 * kMiB, 3 * kMiB, 2, {{"li", 2 * kMiB, 2 * kMiB, 1, {}, {}}}, {}}));
  EXPECT_EQ((*result.tree)[1], (TreeDir{"/opt", 5, 6, 0, {}, {}}));
  // The document's own array form keeps its eight fields: the tree goes by name.
  EXPECT_EQ(without_position(error_of(R"(["x",[],[],{},[],[],[],{},[]])")), "trailing characters");
}

// Beyond types and members, a tree is refused for its paths, names, order, sums, repeats and cut.
// A new row has to stay valid in the other respects, as one message is returned per document and
// another check could hide the intended one.
TEST(DocumentReader, MalformedTreesAreRefused) {
  // Leaves limited room for entries: with 3 MiB and three files, two entries of 2 MiB overdraw the
  // bytes, and a directory of three files beside one large file overdraws the files.
  const std::string home3 = figures(3 * kMiB, 3 * kMiB, 3);
  // Exactly at the cut of 1 MiB, and thus the smallest entry that passes.
  const std::string fig1 = figures(kMiB, kMiB, 1);
  // In the saturation row, two entries of 2^63 bytes lie below a root of 2^64 - 2. Wrapped, their
  // sum would be 0 and pass; held at 2^64 - 1, it exceeds the root by one and is refused.
  const struct {
    // The repeated `li` and the repeated root are separated by another node, so comparing
    // neighbours would miss them. The two `li` have 2 MiB and 1 MiB, which keeps the list li, a,
    // li in valid order.
    std::string tree;
    // Even an empty tree needs its cut: the rows with `[]` fail on that alone. The bound
    // 17592186044415 is 2^44 - 1, above which the cut in bytes no longer fits in 64 bits.
    std::string meta;
    // Given without the position, which the comparison strips. A NUL in a name is shown as `\x00`,
    // so the message itself stays free of it.
    std::string message;
  } cases[] = {
      {"{}", R"({"tree_min_mib":1})", "invalid type: map, expected a sequence"},
      {"[" + node("name", "/home", home3) + "]", R"({"tree_min_mib":1})", "missing field `path`"},
      {"[" + node("path", "/home", home3, node("path", "li", fig1)) + "]", R"({"tree_min_mib":1})",
       "missing field `name`"},
      {R"([{"path":"/home",)" + home3 + R"(,"dirs":[]}])", R"({"tree_min_mib":1})",
       "missing field `large_files`"},
      {R"([{"path":"/home",)" + home3 + R"(,"dirs":[],"dirs":[],"large_files":[]}])",
       R"({"tree_min_mib":1})", "duplicate field `dirs`"},
      {R"([{"path":"/home","physical_bytes":-1,"logical_bytes":0,"files":0,"dirs":[],)"
       R"("large_files":[]}])",
       R"({"tree_min_mib":1})", "invalid value: integer `-1`, expected u64"},
      {R"([{"path":null,)" + home3 + R"(,"dirs":[],"large_files":[]}])", R"({"tree_min_mib":1})",
       "invalid type: null, expected a string"},
      {"[" + node("path", "home", home3) + "]", R"({"tree_min_mib":1})",
       "invalid value: string `home`, expected an absolute path"},
      {"[" + node("path", "", home3) + "]", R"({"tree_min_mib":1})",
       "invalid value: string ``, expected an absolute path"},
      // Entry names: one component, nothing that would walk the path elsewhere.
      {"[" + node("path", "/home", home3, node("name", "a/b", fig1)) + "]", R"({"tree_min_mib":1})",
       "invalid value: string `a/b`, expected an entry name (not empty, `.` or `..`, without `/` "
       "or NUL)"},
      {"[" + node("path", "/home", home3, node("name", "..", fig1)) + "]", R"({"tree_min_mib":1})",
       "invalid value: string `..`, expected an entry name (not empty, `.` or `..`, without `/` "
       "or NUL)"},
      {"[" + node("path", "/home", home3, "", large_file("", kMiB, 1)) + "]",
       R"({"tree_min_mib":1})",
       "invalid value: string ``, expected an entry name (not empty, `.` or `..`, without `/` or "
       "NUL)"},
      {"[" + node("path", "/home", home3, "", large_file("x\\u0000y", kMiB, 1)) + "]",
       R"({"tree_min_mib":1})",
       "invalid value: string `x\\x00y`, expected an entry name (not empty, `.` or `..`, without "
       "`/` or NUL)"},
      // Order: largest first, then by name.
      {"[" +
           node("path", "/home", home3,
                node("name", "a", fig1) + "," + node("name", "b", figures(2 * kMiB, 2, 1))) +
           "]",
       R"({"tree_min_mib":1})",
       "invalid value: `dirs` of `/home` out of order, expected the most physical_bytes first, "
       "then names in byte order"},
      {"[" + node("path", "/home", home3, node("name", "b", fig1) + "," + node("name", "a", fig1)) +
           "]",
       R"({"tree_min_mib":1})",
       "invalid value: `dirs` of `/home` out of order, expected the most physical_bytes first, "
       "then names in byte order"},
      {"[" +
           node("path", "/home", home3, "",
                large_file("a", kMiB, 1) + "," + large_file("b", 2 * kMiB, 1)) +
           "]",
       R"({"tree_min_mib":1})",
       "invalid value: `large_files` of `/home` out of order, expected the most physical_bytes "
       "first, then names in byte order"},
      // The entries cannot hold more than the node counts below itself.
      {"[" +
           node("path", "/home", home3, node("name", "a", figures(2 * kMiB, kMiB, 1)),
                large_file("f", 2 * kMiB, 1)) +
           "]",
       R"({"tree_min_mib":1})",
       "invalid value: the entries of `/home` hold more physical_bytes than it counts below "
       "itself"},
      {"[" + node("path", "/home", home3, node("name", "a", figures(kMiB, 4 * kMiB, 1))) + "]",
       R"({"tree_min_mib":1})",
       "invalid value: the entries of `/home` hold more logical_bytes than it counts below itself"},
      {"[" +
           node("path", "/home", home3, node("name", "a", figures(kMiB, kMiB, 3)),
                large_file("f", kMiB, 1)) +
           "]",
       R"({"tree_min_mib":1})",
       "invalid value: the entries of `/home` hold more files than it counts below itself"},
      // Sums saturate: two halves of 2^64 do not wrap round to 0.
      {"[" +
           node("path", "/home", figures(18446744073709551614u, 0, 2),
                node("name", "a", figures(9223372036854775808u, 0, 1)) + "," +
                    node("name", "b", figures(9223372036854775808u, 0, 1))) +
           "]",
       R"({"tree_min_mib":1})",
       "invalid value: the entries of `/home` hold more physical_bytes than it counts below "
       "itself"},
      // Each name once among its siblings and each root once: a name given
      // twice would have its bytes counted twice by whoever adds them up.
      {"[" +
           node("path", "/home", figures(8 * kMiB, 8 * kMiB, 5),
                node("name", "li", figures(2 * kMiB, 2 * kMiB, 1)) + "," + node("name", "a", fig1) +
                    "," + node("name", "li", fig1)) +
           "]",
       R"({"tree_min_mib":1})",
       "invalid value: `dirs` of `/home` hold `li` twice, expected each name once"},
      {"[" +
           node("path", "/home", home3, "",
                large_file("v", 2 * kMiB, 1) + "," + large_file("v", kMiB, 1)) +
           "]",
       R"({"tree_min_mib":1})",
       "invalid value: `large_files` of `/home` hold `v` twice, expected each name once"},
      {"[" + node("path", "/home", home3) + "," + node("path", "/opt", home3) + "," +
           node("path", "/home", home3) + "]",
       R"({"tree_min_mib":1})",
       "invalid value: `tree` holds the root `/home` twice, expected each root once"},
      // The cut: required with a tree, and reached by every entry below a root.
      {"[]", "{}",
       "invalid value: a `tree` without its cut, expected `meta.tree_min_mib` from 1 to "
       "17592186044415"},
      {"[]", R"({"tree_min_mib":0})",
       "invalid value: a `tree` without its cut, expected `meta.tree_min_mib` from 1 to "
       "17592186044415"},
      {"[]", R"({"tree_min_mib":17592186044416})",
       "invalid value: a `tree` without its cut, expected `meta.tree_min_mib` from 1 to "
       "17592186044415"},
      {"[]", R"({"tree_min_mib":"64"})",
       "invalid value: a `tree` without its cut, expected `meta.tree_min_mib` from 1 to "
       "17592186044415"},
      {"[" + node("path", "/home", home3, node("name", "li", figures(kMiB - 1, 0, 1))) + "]",
       R"({"tree_min_mib":1})",
       "invalid value: `/home/li` holds 1048575 physical_bytes, below the tree's cut of 1048576 "
       "bytes"},
      {"[" + node("path", "/home", home3, node("name", "li", fig1, "", large_file("x", 0, 0))) +
           "]",
       R"({"tree_min_mib":1})",
       "invalid value: `/home/li/x` holds 0 physical_bytes, below the tree's cut of 1048576 bytes"},
  };
  for (const auto& c : cases) {
    const std::string message = error_of(with_tree(c.tree, c.meta));
    EXPECT_EQ(without_position(message), c.message) << c.tree << " meta " << c.meta;
  }
  // A directory and a large file may share a name: they are told apart by kind.
  EXPECT_EQ(error_of(with_tree("[" +
                               node("path", "/home", figures(2 * kMiB, 2 * kMiB, 2),
                                    node("name", "li", fig1), large_file("li", kMiB, 1)) +
                               "]")),
            "(accepted)");
  // A root holds anything, however small; entries exactly at the cut are kept.
  EXPECT_EQ(error_of(with_tree(
                "[" + node("path", "/home", figures(kMiB, kMiB, 1), node("name", "li", fig1)) +
                "," + node("path", "/opt", figures(0, 0, 0)) + "]")),
            "(accepted)");
}

}  // namespace
}  // namespace koru
