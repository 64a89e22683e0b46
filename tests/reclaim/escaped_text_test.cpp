/*
 * Checks how raw bytes are turned into text fit for display. escaped_text() keeps ordinary UTF-8,
 * escapes controls, line separators, direction marks and malformed bytes, and doubles the
 * backslash so that its escapes stay unambiguous; hex_bytes() writes plain lower-case hex.
 */
#include "reclaim/escaped_text.h"

#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace koru {
namespace {

TEST(EscapedText, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"/plain/path", "/plain/path"},
      {"caf\xc3\xa9 \xe6\x95\xb0\xe6\x8d\xae", "caf\xc3\xa9 \xe6\x95\xb0\xe6\x8d\xae"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"esc\x1b[31m", "esc\\x1b[31m"},
      {"del\x7f", "del\\x7f"},
      {"c1\xc2\x85", "c1\\u0085"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
      {"rlo\xe2\x80\xaeiso\xe2\x81\xa6", "rlo\\u202eiso\\u2066"},
      {"bad\xff", "bad\\xff"},
      {"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
      {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
      {"cut\xe6\x95", "cut\\xe6\\x95"},
      {"emoji\xf0\x9f\x98\x80", "emoji\xf0\x9f\x98\x80"},
      {"", ""},
  };
  for (const auto& [bytes, shown] : cases) {
    EXPECT_EQ(escaped_text(bytes), shown) << shown;
  }
}

TEST(EscapedText, DifferentBytesNeverLookAlike) {
  // Every one- and two-byte string, and the escapes' own spellings.
  std::set<std::string> inputs = {"\\xff", "\\n", "\\u0085", "\\\\"};
  for (int a = 0; a < 256; ++a) {
    inputs.insert(std::string(1, static_cast<char>(a)));
    // Steps of 17 from 0 to 255 give 16 second bytes, so 4096 pairs in all.
    for (int b = 0; b < 256; b += 17) {
      inputs.insert(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
  }
  std::set<std::string> shown;
  for (const std::string& input : inputs) {
    const std::string text = escaped_text(input);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    shown.insert(text);
  }
  // Both are sets, so equal sizes mean no two inputs share an output: a newline shows as \n, while
  // a typed backslash and n show as \\n.
  EXPECT_EQ(shown.size(), inputs.size());
}

TEST(HexBytes, TwoDigitsPerByte) {
  // The literal is split because \xff followed directly by a would be read as one longer hex
  // escape.
  EXPECT_EQ(hex_bytes(std::string("/\x00\xff"
                                  "a",
                                  4)),
            "2f00ff61");
  EXPECT_EQ(hex_bytes(""), "");
}

}  // namespace
}  // namespace koru
