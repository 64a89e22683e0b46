/*
 * Checks how text is made fit to show on a terminal. The two tables at the top feed the first
 * three tests: hostile names must come out as visible escapes, ordinary text must come out
 * unchanged. Later tests cover the doubled-backslash mode, the spelling of single escapes, the
 * length limit of quoted_input, and decode_utf8, which the third test also uses to scan results
 * character by character.
 */
#include "util/terminal_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "util/utf8.h"

namespace koru {
namespace {

// A name of each kind that must not reach a terminal as it is, and how it is shown.
const std::pair<std::string_view, std::string_view> kHostileNames[] = {
    {"\x1b[31mRED\x1b[0m\abell", "\\x1b[31mRED\\x1b[0m\\x07bell"},
    {"\x1b]0;PWNED\a\x1b[2J", "\\x1b]0;PWNED\\x07\\x1b[2J"},
    {"line\nbreak", "line\\nbreak"},
    {"tab\tcr\r", "tab\\tcr\\r"},
    {std::string_view("nul\0", 4), "nul\\x00"},
    {"del\x7f", "del\\x7f"},
    {"c1\xc2\x85\xc2\x9b", "c1\\u0085\\u009b"},
    {"bad\xff\xfe", "bad\\xff\\xfe"},
    {"cut\xe6\x95", "cut\\xe6\\x95"},
    {"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
    {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
    {"evil\u202egpj.exe", "evil\\u202egpj.exe"},
    {"\u061c\u200e\u200f", "\\u061c\\u200e\\u200f"},
    {"\u202a\u202b\u202c\u202d", "\\u202a\\u202b\\u202c\\u202d"},
    {"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
    {"ls\u2028ps\u2029", "ls\\u2028ps\\u2029"},
};

// Characters that stay as they are, whatever is around them.
const std::string_view kKept[] = {
    "/home/li/Downloads", "照片/2024", "caf\u00e9 \U0001F600", "a\u200bb", "soft\u00adhyphen",
    "back\\slash",        "",
};

TEST(TerminalText, ShowsEachHostileNameAsItsEscapes) {
  for (const auto& [name, shown] : kHostileNames) {
    EXPECT_EQ(terminal_text(name), shown) << shown;
    // Beside CJK, which stays as it is.
    const std::string mixed = "文件" + std::string(name) + "数据";
    // What follows must not complete a broken sequence. "cut" ends in e6 95 and the next character
    // begins with e6, which is no continuation byte, so the two stray bytes are escaped and the
    // character survives.
    EXPECT_EQ(terminal_text(mixed), "文件" + std::string(shown) + "数据") << shown;
  }
}

TEST(TerminalText, KeepsOrdinaryText) {
  for (const std::string_view text : kKept) {
    EXPECT_EQ(terminal_text(text), text) << text;
  }
}

TEST(TerminalText, NothingHostileIsLeftAndTheResultIsStable) {
  for (const auto& [name, shown] : kHostileNames) {
    const std::string text = terminal_text("照片" + std::string(name));
    // Checked before the loop, because the loop reads decoded codes and those mean something only
    // for valid sequences.
    ASSERT_TRUE(is_valid_utf8(text)) << shown;
    for (std::size_t i = 0; i < text.size();) {
      const Utf8Char c = decode_utf8(std::string_view(text).substr(i));
      EXPECT_FALSE(is_terminal_control(c.code)) << shown << " at " << i;
      i += c.length;
    }
    // Escaped text is shown as it is: escaping twice changes nothing.
    EXPECT_EQ(terminal_text(text), text) << shown;
  }
}

TEST(TerminalText, WithBackslashesDoubledDifferentBytesNeverLookAlike) {
  // These texts already look like escapes. Without doubling, the four characters \xff and the
  // single byte 0xff would both show as \xff.
  std::set<std::string> inputs = {"\\xff", "\\n", "\\u0085", "\\\\", "\\x1b"};
  for (int a = 0; a < 256; ++a) {
    inputs.insert(std::string(1, static_cast<char>(a)));
    // Steps of 17 give the 16 second bytes 0x00, 0x11 up to 0xff, which keeps the set small while
    // still pairing each first byte with ASCII, continuation and lead bytes.
    for (int b = 0; b < 256; b += 17) {
      inputs.insert(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
  }
  std::set<std::string> shown;
  for (const std::string& input : inputs) {
    shown.insert(terminal_text(input, Backslash::kDoubled));
  }
  // Both are sets, so two inputs shown alike would leave fewer results than inputs.
  EXPECT_EQ(shown.size(), inputs.size());
  EXPECT_EQ(terminal_text("a\\b", Backslash::kDoubled), "a\\\\b");
  EXPECT_EQ(terminal_text("a\\b"), "a\\b");
}

TEST(TerminalText, EscapesSpellTheCharacter) {
  const std::pair<char32_t, std::string_view> cases[] = {
      {'\n', "\\n"},       {0x1b, "\\x1b"},     {0x7f, "\\x7f"},        {0x85, "\\u0085"},
      {0x202e, "\\u202e"}, {0xfeff, "\\ufeff"}, {0xe0001, "\\u0e0001"},
  };
  for (const auto& [code, spelled] : cases) {
    std::string out;
    append_character_escape(out, code);
    EXPECT_EQ(out, spelled);
  }
}

TEST(QuotedInput, QuotesAtMostTwoHundredBytesThenAnEllipsis) {
  EXPECT_EQ(quoted_input("short\x1b"), "short\\x1b");
  EXPECT_EQ(quoted_input(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(quoted_input(std::string(201, 'a')), std::string(200, 'a') + "...");
  // The limit counts input bytes, not shown ones: 200 escape bytes become four characters each,
  // plus three dots, which makes 803.
  EXPECT_EQ(quoted_input(std::string(5000, '\x1b')).size(), 200 * 4 + 3);
  // A cut never splits a character: 199 bytes, then a CJK character across the limit.
  const std::string across = std::string(199, 'a') + "文件";
  EXPECT_EQ(quoted_input(across), std::string(199, 'a') + "...");
  const std::string on_limit = std::string(197, 'a') + "文件";
  // Here 197 + 3 bytes end exactly at the limit, so the first CJK character is kept and only the
  // second is dropped.
  EXPECT_EQ(quoted_input(on_limit), std::string(197, 'a') + "文...");
}

// The length of a broken sequence tells a caller how far to advance. e6 96 is a good start cut
// short and is taken whole, but e6 before "x" is taken alone so that "x" is still read. The same
// goes for c0, ed a0 and f4 90, where the second byte can never follow the first.
TEST(DecodeUtf8, TakesOneSequenceOrTheStartOfABrokenOne) {
  const struct {
    std::string_view text;
    bool valid;
    char32_t code;
    std::size_t length;
  } cases[] = {
      {"a", true, 'a', 1},
      {"\xc3\xa9x", true, 0xe9, 2},
      {"\xe6\x96\x87", true, 0x6587, 3},
      {"\xf0\x9f\x98\x80", true, 0x1f600, 4},
      {"\xe6\x96", false, 0, 2},
      {"\xe6x", false, 0, 1},
      {"\xff", false, 0, 1},
      {"\xc0\xaf", false, 0, 1},
      {"\xed\xa0\x80", false, 0, 1},
      {"\xf4\x90\x80\x80", false, 0, 1},
  };
  for (const auto& c : cases) {
    const Utf8Char decoded = decode_utf8(c.text);
    EXPECT_EQ(decoded.valid, c.valid) << c.text;
    EXPECT_EQ(decoded.length, c.length) << c.text;
    // The zero codes in the broken rows are only placeholders and are not compared.
    if (c.valid) {
      EXPECT_EQ(decoded.code, c.code) << c.text;
    }
  }
}

}  // namespace
}  // namespace koru
