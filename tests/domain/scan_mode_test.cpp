/*
 * Checks the conversion between scan mode words and ScanMode: several spellings are read, one name
 * per mode is written, and anything else is an error.
 */
#include "domain/scan_mode.h"

#include <gtest/gtest.h>

namespace koru {
namespace {

// Blanks around the word, including U+00A0 and U+3000, and the case of ASCII letters do not
// matter. Text that is empty after trimming means a full scan.
TEST(ParseScanMode, AcceptsTheModeWords) {
  const std::pair<std::string_view, ScanMode> cases[] = {
      {"full", ScanMode::full},
      {"ALL", ScanMode::full},
      {"", ScanMode::full},
      {"   ", ScanMode::full},
      {"\t\xE3\x80\x80", ScanMode::full},
      {"  Immutable ", ScanMode::immutable},
      {"BREL", ScanMode::immutable},
      {"Vorund", ScanMode::immutable},
      {"\xC2\xA0immutable\n", ScanMode::immutable},
  };
  for (const auto& [text, mode] : cases) {
    const Result<ScanMode> result = parse_scan_mode(text);
    ASSERT_TRUE(result.ok()) << text;
    EXPECT_EQ(*result, mode) << text;
  }
}

// The message quotes the untrimmed input. The last case starts with U+0130, a dotted capital I,
// which must not be folded to a plain i.
TEST(ParseScanMode, RejectsOtherTextQuotingItAsWritten) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Full-Scan", "unsupported scan mode \"Full-Scan\" (expected: full|immutable)"},
      {" fu ll ", "unsupported scan mode \" fu ll \" (expected: full|immutable)"},
      {"\xC4\xB0MMUTABLE", "unsupported scan mode \"\xC4\xB0MMUTABLE\" (expected: full|immutable)"},
  };
  for (const auto& [text, message] : cases) {
    const Result<ScanMode> result = parse_scan_mode(text);
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error().message, message);
  }
}

TEST(ScanModeName, IsTheDocumentText) {
  EXPECT_EQ(scan_mode_name(ScanMode::full), "full");
  EXPECT_EQ(scan_mode_name(ScanMode::immutable), "immutable");
}

}  // namespace
}  // namespace koru
