/*
 * Checks how option text from the command line or the environment becomes typed values. Two table
 * tests feed the number parsers, where nullopt stands for refused text, and a third covers finding
 * a name among NAME=value entries. The remaining tests put raw text into a RawValues slot and read
 * it back through switch_value or size_value; store then either writes the value to its target or
 * fills the shared Error.
 */
#include "cli/option_values.h"

#include <gtest/gtest.h>

namespace koru {
namespace {

TEST(ParseUnsignedSize, TakesPlainDecimalsOnly) {
  // One leading plus and leading zeros are accepted, while a minus, a second sign, a space or a
  // hex prefix refuses the whole text. The last two rows are 2^64 - 1 and 2^64, so the table
  // assumes a 64-bit std::size_t.
  const std::pair<std::string_view, std::optional<std::size_t>> cases[] = {
      {"0", 0u},
      {"42", 42u},
      {"+7", 7u},
      {"007", 7u},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {"0x10", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"18446744073709551615", SIZE_MAX},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_unsigned_size(text), expected) << text;
  }
}

TEST(ParseInt32, TakesTheSignedRange) {
  const std::pair<std::string_view, std::optional<std::int32_t>> cases[] = {
      {"0", 0},
      {"-5", -5},
      {"+5", 5},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"+-1", std::nullopt},
      {"", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_int32(text), expected) << text;
  }
}

TEST(LookupEnvironment, MatchesTheWholeNameAndTakesTheFirst) {
  // Each entry misses differently: TOPX only begins with the name, TOP has no equals sign, and
  // XTOP only ends with the name.
  EXPECT_EQ(lookup_environment({"TOPX=1", "TOP", "XTOP=2"}, "TOP"), std::nullopt);
  // A name set to nothing is found with an empty value, which is distinct from nullopt, and the
  // later TOP=3 does not replace it.
  EXPECT_EQ(lookup_environment({"TOP=", "TOP=3"}, "TOP"), "");
  EXPECT_EQ(lookup_environment({"TOP=3", "TOP=4"}, "TOP"), "3");
  EXPECT_EQ(lookup_environment({"TOPX=1", "TOP=a=b"}, "TOP"), "a=b");
}

TEST(SwitchValue, ReadsOnlyTrueOrFalseFromTheEnvironment) {
  RawValues raw;
  EXPECT_EQ(switch_value(raw, kScanPretty, true).value(), true);
  EXPECT_EQ(switch_value(raw, kScanPretty, false).value(), false);
  // The flag in RawValue tells whether the text came from the environment. Empty text from the
  // command line is the bare switch, so it gives true over a false fallback.
  raw[kScanPretty] = RawValue{"", false};
  EXPECT_EQ(switch_value(raw, kScanPretty, false).value(), true);
  raw[kScanPretty] = RawValue{"false", true};
  EXPECT_EQ(switch_value(raw, kScanPretty, true).value(), false);
  raw[kScanPretty] = RawValue{"no", true};
  const Result<bool> refused = switch_value(raw, kScanPretty, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "invalid value 'no' for '--pretty' (from the environment variable PRETTY): expected "
            "'true' or 'false'");
}

TEST(Store, AChainStopsAtTheFirstValueNotValid) {
  RawValues raw;
  raw[kScanTop] = RawValue{"x", false};
  raw[kScanWorkers] = RawValue{"y", false};
  std::size_t top = 1;
  std::size_t workers = 2;
  Error error;
  // Both texts are bad, so || has to try both stores. The && chain below must stop at top; if it
  // went on, the error could name 'y' instead of 'x'.
  EXPECT_FALSE(store(size_value(raw, kScanTop, top), top, error) ||
               store(size_value(raw, kScanWorkers, workers), workers, error));
  const bool stored = store(size_value(raw, kScanTop, top), top, error) &&
                      store(size_value(raw, kScanWorkers, workers), workers, error);
  EXPECT_FALSE(stored);
  EXPECT_EQ(error.message,
            "invalid value 'x' for '--top <TOP>': expected a non-negative decimal integer that "
            "fits the size type");
  EXPECT_EQ(top, 1u);
  EXPECT_EQ(workers, 2u);

  raw[kScanTop] = RawValue{"5", false};
  EXPECT_TRUE(store(size_value(raw, kScanTop, top), top, error));
  EXPECT_EQ(top, 5u);
}

}  // namespace
}  // namespace koru
