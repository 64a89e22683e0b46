/*
 * Checks how single tokens are read: strings, numbers and the names true, false and null. The two
 * helpers drive a reader the way its callers must, with the first byte peeked and the sign or
 * opening quote consumed before parse_number or parse_string takes over, and end called last so
 * that leftovers count as a failure. Both hand back the reader's message, with an empty one
 * standing for success. The names go through read_error instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "json_pull_text.h"
#include "model/json_pull_reader.h"

namespace koru {
namespace {

using Kind = JsonNumber::Kind;

// Outcome of read_number. An empty error means the text was accepted, and number is to be used in
// that case alone.
struct NumberRead {
  JsonNumber number;
  std::string error;
};

// Reads `text` as one number, its sign included, then the end of the text.
NumberRead read_number(std::string_view text) {
  JsonPullReader reader(text);
  NumberRead read;
  // parse_number is told the sign and does not read it, so a minus is looked at first and then
  // consumed. For `-1` it starts at the `1` with false as its first argument.
  const bool negative = reader.peek_token() == '-';
  if (negative) {
    reader.advance();
  }
  // The end is checked after the number was read, so `1x` fails as trailing characters but `1ex`
  // inside the number.
  if (!reader.parse_number(!negative, read.number) || !reader.end()) {
    read.error = reader.error_message();
  }
  return read;
}

// Reads `text` as one string whose opening quote comes first.
std::string string_error_or_bytes(std::string_view text, std::string& bytes) {
  JsonPullReader reader(text);
  // parse_string starts behind the opening quote, which has to be checked and consumed here.
  if (reader.peek_token() != '"') {
    return "no string";
  }
  reader.advance();
  if (!reader.parse_string(bytes) || !reader.end()) {
    return reader.error_message();
  }
  return "";
}

TEST(JsonPullLexer, StringsDecodeEveryEscapeToUtf8) {
  struct Case {
    std::string_view text;
    std::string bytes;
  };
  // A single NUL needs the counted constructor, because a plain literal would end at it and give
  // an empty string. A surrogate pair adds up as 0x10000 + (0xD83D - 0xD800) * 0x400 + (0xDE00 -
  // 0xDC00) = 0x1F600, which is the four bytes f0 9f 98 80.
  const std::vector<Case> cases = {
      {R"("")", ""},
      {R"("plain text")", "plain text"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\u001f\u007f\u0080")", "\x1f\x7f\xc2\x80"},
      {R"("\uffff")", "\xef\xbf\xbf"},
      // Surrogate pairs: the first and last characters beyond the BMP, and
      // one in between with upper-case hex digits.
      {R"("\ud800\udc00")", "\xf0\x90\x80\x80"},
      {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},
      {R"("\uD83D\uDE00!")", "\xf0\x9f\x98\x80!"},
      // Text that needs no escape passes as it is, DEL and UTF-8 included.
      {"\"\x7f \xc3\xa9 \xf0\x9f\x98\x80\"", "\x7f \xc3\xa9 \xf0\x9f\x98\x80"},
      {R"("a\u0062c\\d")", "abc\\d"},
  };
  for (const Case& c : cases) {
    // The old content has to be replaced, not appended to; the first case expects an empty result.
    std::string bytes = "left over";
    EXPECT_EQ(string_error_or_bytes(c.text, bytes), "") << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

TEST(JsonPullLexer, BadStringsFailAtTheByteThatBreaksThem) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\U0041")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
       "column 0"},
      // A trailing surrogate alone, or a leading one not followed by an
      // escaped trailing one.
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uDFFF")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800\ud800")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800\uE000")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
      {R"("\ud800\)", "EOF while parsing a string at line 1 column 8"},
      {R"("\ud800\udc)", "EOF while parsing a string at line 1 column 11"},
  };
  for (const Case& c : cases) {
    std::string bytes;
    EXPECT_EQ(string_error_or_bytes(c.text, bytes), c.error) << c.text;
  }
}

TEST(JsonPullLexer, IntegersTakeTheNarrowestKindUpToTheLimitsOfSixtyFourBits) {
  constexpr std::uint64_t kMaxUnsigned = std::numeric_limits<std::uint64_t>::max();
  constexpr std::int64_t kMinSigned = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string_view text;
    Kind kind;
    std::uint64_t unsigned_value;
    std::int64_t signed_value;
  };
  // 2^63 is past the signed maximum but stays an integer, as numbers without a sign are unsigned.
  // The value ending in 609 has a greater last digit than the maximum and still fits, which a
  // digit-by-digit overflow check must allow. The smallest signed value has a magnitude of 2^63,
  // which no positive std::int64_t can hold.
  const std::vector<Case> cases = {
      {"0", Kind::unsigned_integer, 0, 0},
      {"7", Kind::unsigned_integer, 7, 0},
      {"9223372036854775808", Kind::unsigned_integer, std::uint64_t{1} << 63, 0},
      {"18446744073709551609", Kind::unsigned_integer, kMaxUnsigned - 6, 0},
      {"18446744073709551615", Kind::unsigned_integer, kMaxUnsigned, 0},
      {"-1", Kind::signed_integer, 0, -1},
      {"-9223372036854775807", Kind::signed_integer, 0, kMinSigned + 1},
      {"-9223372036854775808", Kind::signed_integer, 0, kMinSigned},
  };
  for (const Case& c : cases) {
    const NumberRead read = read_number(c.text);
    // The number means nothing after a failure, so the test ends here instead of comparing it.
    ASSERT_EQ(read.error, "") << c.text;
    EXPECT_EQ(read.number.kind, c.kind) << c.text;
    if (c.kind == Kind::unsigned_integer) {
      EXPECT_EQ(read.number.unsigned_integer, c.unsigned_value) << c.text;
    } else {
      EXPECT_EQ(read.number.signed_integer, c.signed_value) << c.text;
    }
  }
}

TEST(JsonPullLexer, OtherNumbersReadAsTheNearestDouble) {
  const double kDenormMin = std::numeric_limits<double>::denorm_min();
  struct Case {
    std::string_view text;
    double value;
  };
  // `-0` is a double because integers have no negative zero. The exponent 99999999999 does not fit
  // 32 bits, yet the result is a zero when that exponent is negative or the digits before it are
  // zero. Leading zeros of an exponent add nothing to its size.
  const std::vector<Case> cases = {
      // Integers beyond the 64-bit ranges, and -0.
      {"18446744073709551616", 18446744073709551616.0},
      {"99999999999999999999", 1e20},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"-9223372036854775809", -9223372036854775808.0},
      {"-18446744073709551616", -18446744073709551616.0},
      {"-0", -0.0},
      // Fractions and exponents.
      {"1.5", 1.5},
      {"-0.0", -0.0},
      {"0.1", 0.1},
      {"1e2", 100.0},
      {"1E+2", 100.0},
      {"25e-1", 2.5},
      {"0e5", 0.0},
      {"-0e-5", -0.0},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
      // Values below the normal range keep their value down to the smallest
      // subnormal; smaller ones become a zero of their sign.
      {"1e-310", 1e-310},
      {"4.9406564584124654e-324", kDenormMin},
      {"5e-324", kDenormMin},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0.0000000000000000000000000000000000000000000001e-300", 0.0},
      {"1e-99999999999", 0.0},
      {"-1e-99999999999", -0.0},
      {"0e99999999999", 0.0},
      {"1e0000000000000000000002", 100.0},
  };
  for (const Case& c : cases) {
    const NumberRead read = read_number(c.text);
    ASSERT_EQ(read.error, "") << c.text;
    EXPECT_EQ(read.number.kind, Kind::floating) << c.text;
    EXPECT_EQ(read.number.floating, c.value) << c.text;
    // Zeros of either sign compare equal, so the sign bit is compared separately.
    EXPECT_EQ(std::signbit(read.number.floating), std::signbit(c.value)) << c.text;
  }
}

TEST(JsonPullLexer, MalformedOrHugeNumbersFail) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  // The column tells how far reading got. `1e99999999999` has 13 bytes but fails at column 12, the
  // tenth digit of the exponent, whereas `1e400` is read to its end before it is found too large.
  // `0.5e309` equals 5e308, above the largest double of about 1.8e308. In `- 1` the space is at
  // fault, as no white space may follow the sign.
  const std::vector<Case> cases = {
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"- 1", "invalid number at line 1 column 2"},
      {"1x", "trailing characters at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"1" + std::string(400, '0'), "number out of range at line 1 column 401"},
      {"0.5e309", "number out of range at line 1 column 7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_number(c.text).error, c.error) << c.text;
  }
}

TEST(JsonPullLexer, NamesAreReadWholeAndExactly) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The first byte selects the name, so `True` fails at once as no value, while `tRue` fails at
  // its second byte. `falsey` is a complete `false` with a letter left over, which the check of
  // the end reports.
  const std::vector<Case> cases = {
      {"true", "(accepted)"},
      {"false", "(accepted)"},
      {"null", "(accepted)"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tRue", "expected ident at line 1 column 2"},
      {"falsey", "trailing characters at line 1 column 6"},
      {"True", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(c.text), c.error) << c.text;
  }
}

}  // namespace
}  // namespace koru
