/*
 * Checks the UTF-8 helpers against byte strings written out by hand: validation, lossy repair,
 * trimming and encoding. The encoder test also feeds its output back into the validator, so the
 * two have to agree on the bounds of each sequence length.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace koru {
namespace {

TEST(Utf8, ValidityFollowsTheStandard) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ascii"));
  EXPECT_TRUE(is_valid_utf8("\xE4\xBA\xBA\xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("abc\xE4\xBA"));       // truncated
  EXPECT_FALSE(is_valid_utf8("\xFF"));
}

TEST(Utf8, LossyReplacesEachMaximalInvalidSubsequence) {
  EXPECT_EQ(lossy_utf8("ok"), "ok");
  // The literal is split because a hex escape takes as many hex digits as follow, and "b" would be
  // read as part of it.
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one replacement, not two.
  EXPECT_EQ(lossy_utf8("\xE4\xBA"
                       "x"),
            "\xEF\xBF\xBD"
            "x");
  // C0 cannot begin a valid sequence, so it is replaced alone; AF is then a stray continuation
  // byte with its own replacement.
  EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_whitespace("  a b \t\n"), "a b");
  EXPECT_EQ(trim_unicode_whitespace("\xE3\x80\x80"
                                    "x"
                                    "\xC2\xA0"),
            "x");
  EXPECT_EQ(trim_unicode_whitespace("\xFF "), "\xFF");
  EXPECT_TRUE(is_blank(" \t\r\n\xE2\x80\xA8"));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(AppendUtf8, EncodesEachLengthAtItsBounds) {
  // NUL needs the counted constructor, since a string built from "\0" would be empty.
  const std::pair<char32_t, std::string> cases[] = {{U'\0', std::string(1, '\0')},
                                                    {0x7f, "\x7f"},
                                                    {0x80, "\xc2\x80"},
                                                    {0x7ff, "\xdf\xbf"},
                                                    {0x800, "\xe0\xa0\x80"},
                                                    {0xfffd, "\xef\xbf\xbd"},
                                                    {0x10000, "\xf0\x90\x80\x80"},
                                                    {0x10ffff, "\xf4\x8f\xbf\xbf"}};
  for (const auto& [code, bytes] : cases) {
    // The leading x shows that the encoder appends and keeps what was there.
    std::string out = "x";
    append_utf8(out, code);
    EXPECT_EQ(out, "x" + bytes) << static_cast<std::uint32_t>(code);
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

}  // namespace
}  // namespace koru
