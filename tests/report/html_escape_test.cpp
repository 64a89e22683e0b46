/*
 * Feeds small strings to the two text functions of the HTML report and compares the exact output.
 * `html_escape` turns markup into references and replaces controls, invalid bytes and reordering
 * or zero-width characters with something visible; `html_visible_text` does the second part and
 * keeps markup.
 */
#include "report/html_escape.h"

#include <gtest/gtest.h>

#include "util/utf8.h"

namespace koru {
namespace {

TEST(HtmlEscape, MarkupControlsAndInvalidUtf8) {
  // The literal after \xFF is split because b is a hex digit and would extend the escape. The NUL
  // case passes a length of 2, as a view made from a plain literal would end at the zero byte.
  const struct {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"", ""},
      {"/home/user1/Downloads", "/home/user1/Downloads"},
      {"a & b", "a &amp; b"},
      {"&amp;", "&amp;amp;"},
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
      {"\"><script>", "&quot;&gt;&lt;script&gt;"},
      {"it's", "it&#39;s"},
      {"数据部署(data_deploy)", "数据部署(data_deploy)"},
      {"\xF0\x9F\x93\x81 dir", "\xF0\x9F\x93\x81 dir"},
      // Invalid UTF-8: each maximal invalid subsequence is one U+FFFD.
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\xE4\xB8", "\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xC0<", "\uFFFD&lt;"},
      // Controls are shown, never interpreted or hidden.
      {std::string_view("\0x", 2), "\u2400x"},
      {"a\nb\tc\rd", "a\u240Ab\u2409c\u240Dd"},
      {"\x1B[31m", "\u241B[31m"},
      {"\x7F", "\u2421"},
      {"\u0085\u009F\u00A0", "\uFFFD\uFFFD\u00A0"},
      // Characters that reorder or hide text are shown as escapes.
      {"evil\u202Egpj.exe", "evil\\u202egpj.exe"},
      {"\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069",
       "\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069"},
      {"a\u200Bb\u200Cc\u200Dd\u2060e\uFEFFf", "a\\u200bb\\u200cc\\u200dd\\u2060e\\ufefff"},
      {"\u2028\u2029", "\\u2028\\u2029"},
      {"照片\u202E文件", "照片\\u202e文件"},
  };
  for (const auto& c : cases) {
    const std::string escaped = html_escape(c.input);
    EXPECT_EQ(escaped, c.expected) << c.input;
    EXPECT_TRUE(is_valid_utf8(escaped)) << c.input;
  }
}

TEST(HtmlVisibleText, ReplacesWhatHtmlEscapeReplacesButMarkup) {
  EXPECT_EQ(html_visible_text("<a href='x'>&"), "<a href='x'>&");
  EXPECT_EQ(html_visible_text("\x1B\u202E\u200B\xFF\u0085"), "\u241B\\u202e\\u200b\uFFFD\uFFFD");
  // Making text visible first changes nothing in the escaped result, since the replacements hold
  // no character that `html_escape` alters.
  EXPECT_EQ(html_escape(html_visible_text("a\x1B<\u202E")), html_escape("a\x1B<\u202E"));
}

}  // namespace
}  // namespace koru
