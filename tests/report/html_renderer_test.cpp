/*
 * Checks the HTML page of a scan report as a string: its numbers against the text report of the
 * same document, and its order, escaping, bar widths and colours. Documents come from a hand-built
 * fixture, from JSON test data or from a few fields set in a test. Rendering turns them into
 * pages, and small helpers then cut out a landmark, drop the tags or collect numbers. Many
 * expected widths and percentages are worked out from the fixture's sizes, so changing a size
 * there means recalculating them. Goldens pin whole pages, while other checks look for single
 * fragments.
 */
#include "report/html_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/golden.h"
#include "domain/recommendation_rules.h"
#include "model/document_reader.h"
#include "report/bar_scale.h"
#include "report/renderer.h"
#include "util/utf8.h"

namespace koru {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Tests whose rule holds in both languages loop over this, so that each set of translated strings
// is put through the same checks.
constexpr ReportLanguage kLanguages[] = {ReportLanguage::english, ReportLanguage::chinese};

// Leaves `tree` unset, so tests on this document see the page and the verdict of a scan without a
// tree. The sizes are simple multiples of MiB and GiB, which keeps the expected strings easy to
// derive: 1610612736 bytes is 1.50 GiB.
ScanResult realistic_document() {
  ScanResult result;
  result.timestamp = "2026-03-02T10:15:30+08:00";
  result.meta = Meta::parse(R"({"scan_mode": "full", "scanned_files": 482113,
      "timing": {"elapsed_ms": 83456, "files_per_second": 5776.94}})");
  // On / the used and available bytes do not add up to the total: 26 + 35 = 61 of 64 GiB. A bar of
  // 40.62% therefore proves that usage is taken of the total, as 26 / 61 would give 42.62%.
  // /persistent is the fullest at 186 of 200 GiB, or 93.0%.
  result.partitions = {
      {"/", "/dev/vda3", "ext4", 68719476736, 27917287424, 37580963840, "8:3", "/", false},
      {"/boot", "/dev/vda1", "", 1073741824, 943718400, 62914560, "8:1", "/", false},
      {"/persistent", "/dev/vda4", "xfs", 214748364800, 199715979264, 15032385536, "8:4", "/",
       false},
  };
  // Physical bytes come before logical bytes. The physical ones add up to 68 GiB (30 + 9 + 4 + 1.5
  // + 20 + 3 + 0.5), the denominator of the category shares expected below. home is listed first
  // here but is stacked after five others on the page, so the page order cannot simply be the
  // input order.
  result.categories = {
      {Category::home, 32212254720, 33285996544},
      {Category::system_deploy, 9663676416, 12884901888},
      {Category::data_deploy, 4294967296, 6442450944},
      {Category::mod_layer, 1610612736, 1610612736},
      {Category::snapshot, 21474836480, 21474836480},
      {Category::quillfen, 3221225472, 3435973836},
      {Category::other, 536870912, 536870912},
  };
  // The first entry, 18 GiB, sets the scale of this list's bars. The last one has an empty mount,
  // so the fixture also covers a directory without a known mount.
  result.top_dirs = {
      {"/home/user1/.local/share/Steam", Category::home, "/persistent", 19327352832, 19327352832},
      {"/persistent/ostree/data", Category::data_deploy, "/persistent", 4294967296, 6442450944},
      {"/home/user1/Downloads", Category::home, "", 1610612736, 1610612736},
  };
  // The angle brackets are part of the path, so even this ordinary document has text that must be
  // escaped.
  result.other_top_dirs = {
      {"/persistent/<unattributed-used-gap>", Category::other, "/persistent", 402653184, 402653184},
  };
  // What a full scan derives for these figures with a threshold of 200 MiB.
  result.recommendations = {
      {"safe",
       "mod layer usage is high",
       "consider running the official auto-refresh flow then rebooting",
       {{"category", "mod_layer"}, {"bytes", "1610612736"}, {"threshold", "209715200"}}},
      {"confirm",
       "/boot usage is high",
       "check old kernels and deploy artifacts in boot",
       {{"mount", "/boot"}, {"used", "943718400"}, {"total", "1073741824"}}},
      {"confirm",
       "partition usage is critically high",
       "prioritize top dirs cleanup and leave rollback headroom",
       {{"mount", "/persistent"}, {"used", "199715979264"}, {"total", "214748364800"}}},
      deployment_data_guard(),
  };
  return result;
}

// The page and the text report of `result`, with no deployment store.
struct Rendered {
  std::string html;
  std::string text;
};

// Gives both renderers the same document, language and facts, so a difference between the two
// outputs can come from the rendering alone. `packages` is set whatever the document holds;
// whether the page shows the section is still up to the document, as the test of the empty one
// relies on.
Rendered render_both(const ScanResult& result, ReportLanguage language) {
  HostFacts facts;
  facts.packages = DebPackageLists{};
  facts.packages->base = "/persistent/ostree/data";
  return Rendered{render_html_report(result, language, facts),
                  render_report(result, language, facts)};
}

// `markup` without its tags, character references resolved, SVG tooltips
// left out.
std::string text_of(std::string body) {
  // Tooltips have to go before the general tag pattern runs, because that pattern would remove the
  // title tags and leave their text in the result. The page's own title element goes the same way.
  body = std::regex_replace(body, std::regex("<title>[^<]*</title>"), "");
  body = std::regex_replace(body, std::regex("<[^>]*>"), "");
  // References are resolved after the tags are gone, so an escaped <b> survives as text instead of
  // being stripped as a tag. &amp; comes last: done first, it would turn &amp;lt; into &lt; and
  // then into <, hiding a double escape.
  const std::pair<const char*, const char*> references[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [reference, character] : references) {
    body = std::regex_replace(body, std::regex(reference), character);
  }
  return body;
}

// The text a reader sees: the body without its tags.
std::string visible_text(const std::string& html) {
  // Starting at the body keeps the stylesheet in the head out of the text. A page without a plain
  // body tag makes `substr` throw, which fails the test.
  return text_of(html.substr(html.find("<body>")));
}

// What the page's `landmark` (header, main or footer) carries: its text with
// the hover text of each quantity (the exact byte count) before it.
std::string carried_text(const std::string& html, const std::string& landmark) {
  const std::size_t start = html.find("<" + landmark);
  const std::size_t end = html.find("</" + landmark + ">");
  // A missing landmark gives empty text rather than an exception, so a caller that expects numbers
  // or words in it fails with its own message.
  if (start == std::string::npos || end == std::string::npos) {
    return {};
  }
  // The exact count moves from the attribute into the text, which would otherwise be lost with the
  // tag: a quantity of 1073741824 bytes reads as " 1073741824 bytes 1.00 GiB". The blanks around
  // it keep its digits from joining those of neighbouring text.
  const std::string part = html.substr(start, end - start);
  return text_of(
      std::regex_replace(part, std::regex("<span class=\"q\" title=\"([^\"]*)\">"), " $1 "));
}

// The numbers of `text` in order (integers, decimals, and the digits of
// timestamps and durations).
std::vector<std::string> numbers(const std::string& text) {
  // A time such as 10:15:30 gives three entries, 10, 15 and 30, and 5776.94 gives one. Signs are
  // not matched, so -5 counts as 5.
  static const std::regex number("[0-9]+(\\.[0-9]+)?");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
       it != std::sregex_iterator(); ++it) {
    out.push_back(it->str());
  }
  return out;
}

// True when `needle` appears in `haystack` in order, possibly with other
// elements between.
bool is_subsequence(const std::vector<std::string>& needle,
                    const std::vector<std::string>& haystack) {
  // `i` is the number of entries matched so far. Taking the first match for each is enough, as it
  // leaves the longest rest to search. 3, 9 is found in 3, 1, 9 but not in 9, 3. Entries are
  // compared as strings, so 26.0 does not match 26.00, and an empty `needle` is found in anything.
  std::size_t i = 0;
  for (const std::string& item : haystack) {
    if (i < needle.size() && item == needle[i]) {
      ++i;
    }
  }
  return i == needle.size();
}

ScanResult document_from(const std::string& name) {
  Result<ScanResult> result = parse_scan_result(testing::read_test_data("report/" + name));
  // The streamed message is evaluated on failure alone, so `error()` is not called on a good
  // result. The failure is not fatal: the caller goes on with an empty document.
  EXPECT_TRUE(result.ok()) << name << ": " << result.error().message;
  return result.ok() ? std::move(result).value() : ScanResult{};
}

// Moves on by one character after a hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos;
       pos = text.find(what, pos + 1)) {
    ++n;
  }
  return n;
}

// The sections' numbers are in the page's main part, in order (a byte count
// shown as a quantity in the evidence by its exact count on hover), those of
// the answer in the verdict; the scan facts of the text report's header are
// in the footer.
TEST(RenderHtmlReport, CarriesEveryNumberOfTheTextReportInOrder) {
  for (const ReportLanguage language : kLanguages) {
    for (const ScanResult& document :
         {realistic_document(), ScanResult{}, document_from("tree_report.json")}) {
      const Rendered page = render_both(document, language);
      // A section starts with a bracket at the beginning of a line. What comes before the first
      // one is the header with the scan facts, and the newline found here stays at the start of
      // `body`.
      const std::size_t sections = page.text.find("\n[");
      ASSERT_NE(sections, std::string::npos);
      const std::string facts = page.text.substr(0, sections);
      std::string body = page.text.substr(sections);
      // A document with a tree opens with the answer, which the page's verdict gives.
      if (document.tree) {
        // The search starts at 1 because position 0 is the heading of the answer itself. The
        // answer is then cut off `body`, since the page has those numbers in its header and not in
        // the main part at that place.
        const std::size_t next = body.find("\n[", 1);
        ASSERT_NE(next, std::string::npos);
        const std::string answer = body.substr(0, next);
        const std::string verdict = carried_text(page.html, "header");
        EXPECT_TRUE(is_subsequence(numbers(answer), numbers(verdict))) << answer << "\n----\n"
                                                                       << verdict;
        body = body.substr(next);
      }
      const std::string main = carried_text(page.html, "main");
      EXPECT_TRUE(is_subsequence(numbers(body), numbers(main))) << page.text << "\n----\n" << main;
      // The facts without the title line and its underline.
      const std::string footer = carried_text(page.html, "footer");
      // The == that ends the underline marks where the facts begin. Numbers in the footer that the
      // text report lacks are allowed, as they are in the other two comparisons; a missing or
      // reordered one is not.
      EXPECT_TRUE(is_subsequence(numbers(facts.substr(facts.find("==\n"))), numbers(footer)))
          << facts << "\n----\n"
          << footer;
    }
  }
}

TEST(RenderHtmlReport, SectionsInTheOrderAndLanguageOfTheTextReport) {
  const struct {
    ReportLanguage language;
    const char* lang;
    std::vector<std::string> headings;
  } cases[] = {
      {ReportLanguage::english,
       "en",
       {"KORU human readable report", "partitions", "categories", "top dirs", "other top dirs",
        "data_deploy deb packages", "recommendations"}},
      {ReportLanguage::chinese,
       "zh-CN",
       {"KORU 人类可读报告", "分区", "分类", "Top 目录", "其他 Top 目录", "data_deploy deb 包",
        "建议"}},
  };
  for (const auto& c : cases) {
    const std::string html = render_both(realistic_document(), c.language).html;
    EXPECT_THAT(html, HasSubstr(std::string("<html lang=\"") + c.lang + "\">"));
    std::size_t previous = 0;
    for (const std::string& heading : c.headings) {
      // The > before and the closing tag after tie the match to a whole heading. Without the >,
      // "top dirs" would also match inside "other top dirs", and a bare word could match in the
      // verdict or a table.
      const std::size_t at = html.find(">" + heading + "</h");
      ASSERT_NE(at, std::string::npos) << heading;
      // `previous` holds the place of the last heading, so each has to come strictly after the one
      // before it in the list.
      EXPECT_GT(at, previous) << heading;
      previous = at;
    }
  }
  const std::string chinese = render_both(realistic_document(), ReportLanguage::chinese).html;
  EXPECT_THAT(chinese,
              HasSubstr("已用 <span class=\"q\" title=\"27917287424 字节\">26.00 GiB</span>"));
  EXPECT_THAT(chinese, HasSubstr("<span class=\"level\">确认</span> <h3>/boot 使用率偏高</h3>"));
  EXPECT_THAT(chinese, HasSubstr("分类 用户目录(home) | 挂载点"));
}

TEST(RenderHtmlReport, SelfContainedWithARestrictivePolicy) {
  for (const ReportLanguage language : kLanguages) {
    const std::string html = render_both(realistic_document(), language).html;
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n"));
    EXPECT_THAT(html, HasSubstr("<meta charset=\"utf-8\">"));
    // A count of exactly one catches a missing policy, a changed one and a repeated one, where a
    // plain substring check would let the repetition pass.
    EXPECT_EQ(count(html,
                    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                    "'none'; style-src 'unsafe-inline'; img-src data:\">"),
              1u);
    // These are searched in the whole page, stylesheet included. The blank in "<a " keeps it from
    // matching the article elements of the recommendation cards, and the colon in "http:" keeps it
    // from matching the http-equiv attribute of the policy.
    for (const char* forbidden : {"<script", "<link", "<img", "<iframe", "<object", "<embed", "<a ",
                                  "href=", "src=", "url(", "@import", "http:", "https:"}) {
      EXPECT_THAT(html, Not(HasSubstr(forbidden))) << forbidden;
    }
  }
}

TEST(RenderHtmlReport, HostileTextIsEscaped) {
  ScanResult document = realistic_document();
  // 6 + 3994 makes a path of 4000 characters, which has to appear in full and not cut short.
  const std::string long_path = "/home/" + std::string(3994, 'x');
  document.timestamp = "<b>now</b>";
  document.partitions[0].mount = "\"><script>alert(1)</script>";
  document.partitions[0].device = "<img src=x onerror=alert(1)>";
  document.top_dirs[0].path = "/home/<img src=x onerror=alert(1)>";
  document.top_dirs[1].path = "/home/\"><script>";
  document.top_dirs[2].path = long_path;
  document.other_top_dirs[0].path = "/home/bad\xFF\xFEname";
  document.recommendations.push_back(
      {"<i>safe</i>", "title </h3><script>", "it's & <u>", {{"<k>", "</span><img src=x>"}}});
  for (const ReportLanguage language : kLanguages) {
    const std::string html = render_both(document, language).html;
    EXPECT_TRUE(is_valid_utf8(html));
    // The raw forms must be gone from the markup, while the checks further down want the same
    // strings back in the visible text. Together they show that the text was escaped and neither
    // passed through nor dropped.
    for (const char* forbidden : {"<script", "<img", "<b>now", "<i>", "<u>", "<k>", "\xFF"}) {
      EXPECT_THAT(html, Not(HasSubstr(forbidden))) << forbidden;
    }
    // `visible_text` strips tags before it resolves references, so a string that reached the page
    // unescaped would vanish here and fail these checks as well.
    const std::string text = visible_text(html);
    EXPECT_THAT(text, HasSubstr("/home/<img src=x onerror=alert(1)>"));
    EXPECT_THAT(text, HasSubstr("\"><script>alert(1)</script>"));
    EXPECT_THAT(text, HasSubstr("/home/\"><script>"));
    EXPECT_THAT(text, HasSubstr("/home/bad\uFFFD\uFFFDname"));
    EXPECT_THAT(text, HasSubstr(long_path));
    EXPECT_THAT(text, HasSubstr("<k>=</span><img src=x>"));
    // The added recommendation has markup as its level, which matches no known level, so its card
    // gets the fallback class and the level never becomes part of a class name.
    EXPECT_THAT(html, HasSubstr("<article class=\"card level-other\">"));
  }
}

TEST(RenderHtmlReport, EmptyDocumentShowsThePlaceholders) {
  const struct {
    ReportLanguage language;
    std::vector<std::string> placeholders;
  } cases[] = {
      {ReportLanguage::english,
       {"no partition info", "no category data", "no data", "no data", "no recommendations"}},
      {ReportLanguage::chinese, {"无分区信息", "无分类数据", "无数据", "无数据", "无建议"}},
  };
  for (const auto& c : cases) {
    const std::string html = render_both(ScanResult{}, c.language).html;
    std::size_t previous = 0;
    for (const std::string& placeholder : c.placeholders) {
      const std::size_t at =
          html.find("<p class=\"placeholder\">" + placeholder + "</p>", previous);
      ASSERT_NE(at, std::string::npos) << placeholder;
      // The search resumes one character after the last hit. "no data" is expected twice, once for
      // each directory list, and without the step the second search would find the first one
      // again.
      previous = at + 1;
    }
    EXPECT_THAT(html, Not(HasSubstr("<svg")));
    // `render_both` does supply package facts, but an empty document has no data_deploy bytes, so
    // the section stays out.
    EXPECT_THAT(html, Not(HasSubstr("id=\"packages\"")));
  }
}

// Bars and their tooltips come from the numbers: a partition's usage of its
// total, a category's share of the physical total, a directory's bytes
// against the largest of its list.
TEST(RenderHtmlReport, BarWidthsFromTheNumbers) {
  const std::string html = render_both(realistic_document(), ReportLanguage::english).html;
  // 26 / 64 GiB is exactly 40.625%, a tie that two-decimal formatting rounds to the even digit,
  // giving 40.62 and not 40.63. The line after the bar marks the limit, here at 90%.
  EXPECT_THAT(html, HasSubstr("<rect class=\"fill \" width=\"40.62%\" height=\"100%\" rx=\"3\">"
                              "<title>used 27917287424 bytes / 68719476736 bytes</title></rect>"
                              "<line class=\"limit\" x1=\"90.00%\" x2=\"90.00%\""));
  // 900 / 1024 MiB is 87.89%. The limit mark differs between partitions: /boot has it at 85%, so
  // this bar passes its own mark though it would stay below the one of /.
  EXPECT_THAT(html, HasSubstr("width=\"87.89%\" height=\"100%\" rx=\"3\"><title>used 943718400 "
                              "bytes / 1073741824 bytes</title></rect><line class=\"limit\" "
                              "x1=\"85.00%\""));
  // system_deploy comes first in the stack, home after the five before it.
  EXPECT_THAT(html, HasSubstr("<rect class=\"c0\" x=\"0.00%\" width=\"13.24%\" height=\"100%\">"
                              "<title>system deploy(system_deploy): physical 9663676416 bytes "
                              "(13.2%)</title>"));
  // The five categories before home hold 9 + 4 + 1.5 + 20 + 3 = 37.5 GiB, so it starts at 37.5 /
  // 68 = 55.15% and is 30 / 68 = 44.12% wide.
  EXPECT_THAT(html, HasSubstr("<rect class=\"c5\" x=\"55.15%\" width=\"44.12%\""));
  // The largest directory of the list fills its bar whatever its share of the disk, and the fill
  // takes the colour class of its category, c5 for home as in the stack above.
  EXPECT_THAT(html, HasSubstr("<rect class=\"fill c5\" width=\"100.00%\" height=\"100%\" "
                              "rx=\"3\"><title>physical 19327352832 bytes</title>"));
  // 4 GiB against the largest 18 GiB is 22.22%, in the colour class of data_deploy.
  EXPECT_THAT(html, HasSubstr("<rect class=\"fill c1\" width=\"22.22%\""));
  EXPECT_THAT(html, HasSubstr("<span class=\"q\" title=\"402653184 bytes\">384.00 MiB</span>"));
}

TEST(RenderHtmlReport, RecommendationCardsStyledByLevel) {
  const struct {
    const char* level;
    const char* style;
  } cases[] = {
      {"safe", "level-safe"},   {"confirm", "level-confirm"}, {"deny", "level-deny"},
      {"Safe", "level-other"},  {"notice", "level-other"},    {"", "level-other"},
      {"deny ", "level-other"},
  };
  for (const auto& c : cases) {
    // Levels are compared exactly: another case, a trailing blank or an empty level gets the
    // fallback class instead of the look of a known level.
    EXPECT_EQ(recommendation_level_class(c.level), c.style) << c.level;
    ScanResult document;
    // One recommendation per document makes the count below exact: one card with this class and no
    // second one.
    document.recommendations = {{c.level, "t", "m", {}}};
    for (const ReportLanguage language : kLanguages) {
      const std::string html = render_both(document, language).html;
      EXPECT_EQ(count(html, std::string("<article class=\"card ") + c.style + "\">"), 1u);
    }
  }
  // The evidence is listed under the card in key order.
  const std::string html = render_both(realistic_document(), ReportLanguage::english).html;
  // The document gives mount, used, total, and the page lists mount, total, used, so the order is
  // that of the keys and not of the input.
  EXPECT_THAT(html, HasSubstr("<p class=\"evidence\">evidence: <span class=\"mono\">mount=/boot"
                              "</span>, <span class=\"mono\">total=<span class=\"q\" "
                              "title=\"1073741824 bytes\">1.00 GiB</span></span>, "
                              "<span class=\"mono\">used=<span class=\"q\" "
                              "title=\"943718400 bytes\">900.00 MiB</span></span></p>"));
}

// The page opens with the verdict and ends with the scan facts.
TEST(RenderHtmlReport, VerdictFirstAndScanFactsInTheFooter) {
  const struct {
    ReportLanguage language;
    std::vector<std::string> verdict;
    std::string fact;
  } cases[] = {
      {ReportLanguage::english,
       {"fullest partition", "/persistent used 93.0%, avail 14.00 GiB", "largest category",
        "home(home) 30.00 GiB (44.1%)", "largest directory",
        "/home/user1/.local/share/Steam 18.00 GiB", "most urgent",
        "deny do not delete active deploy data manually: avoid direct deletes"},
       "scan time: 2026-03-02T10:15:30+08:00"},
      {ReportLanguage::chinese,
       {"最满的分区", "/persistent 已用 93.0%，可用 14.00 GiB", "占用最多的分类",
        "用户目录(home) 30.00 GiB（44.1%）", "占用最多的目录",
        "/home/user1/.local/share/Steam 18.00 GiB", "最紧急的建议",
        "禁止 不要手动删除活动部署数据：避免"},
       "扫描时间: 2026-03-02T10:15:30+08:00"},
  };
  for (const auto& c : cases) {
    const std::string html = render_both(realistic_document(), c.language).html;
    EXPECT_THAT(html, HasSubstr("<body>\n<header id=\"verdict\" class=\"verdict\">\n<h1>"));
    EXPECT_THAT(html, HasSubstr("</main>\n<footer>"));
    EXPECT_THAT(html, HasSubstr("</footer>\n</body>"));
    // The cut at the end of the header still includes the head with its stylesheet, which
    // `text_of` leaves in as text. Starting again at the first KORU drops it and leaves the
    // heading and the answers.
    std::string banner = text_of(html.substr(0, html.find("</header>")));
    // Line breaks between elements become single blanks, so an expected string can span a label, a
    // value and the tags between them.
    banner = std::regex_replace(banner.substr(banner.find("KORU")), std::regex("\\s+"), " ");
    std::size_t previous = 0;
    for (const std::string& part : c.verdict) {
      const std::size_t at = banner.find(part, previous);
      EXPECT_NE(at, std::string::npos) << part << " in " << banner;
      // After a missing part the position stays where it was, so the remaining parts are still
      // checked and reported in the same run.
      previous = at == std::string::npos ? previous : at;
    }
    EXPECT_THAT(banner, Not(HasSubstr(c.fact)));
    EXPECT_THAT(text_of(html.substr(html.find("<footer>"))), HasSubstr(c.fact));
  }
  // The partition is named with the critical look when the rule flags it.
  const std::string html = render_both(realistic_document(), ReportLanguage::english).html;
  // Looks at the markup and not the text, because the class and the warning sign carry the
  // critical look. /persistent earns it at 93.0%.
  EXPECT_THAT(html, HasSubstr("<div class=\"answer part high\"><dt>fullest partition</dt><dd><span "
                              "class=\"warn\" aria-hidden=\"true\">&#9888;</span>"));
  // The fixture's deny recommendation comes last in the document and still leads the verdict,
  // ahead of the confirm ones listed before it.
  EXPECT_THAT(html, HasSubstr("<div class=\"answer level-deny\"><dt>most urgent</dt>"));
}

// Byte counts in the evidence read as quantities with the exact count on
// hover; anything else, or a count that is not a whole number of bytes,
// stays as written.
TEST(RenderHtmlReport, EvidenceByteCountsAsQuantities) {
  ScanResult document;
  // The two long values sit on either side of the 64-bit limit: 18446744073709551615 is the
  // largest that fits and reads as 16384.00 PiB, while one more overflows and is kept as text. The
  // others cover a key that is no byte count, trailing letters, an empty value and a minus sign.
  document.recommendations = {{"confirm",
                               "t",
                               "m",
                               {{"bytes", "1610612736"},
                                {"count", "3"},
                                {"gap_bytes", "12abc"},
                                {"mount", "/"},
                                {"threshold", ""},
                                {"top_bytes", "18446744073709551616"},
                                {"total", "18446744073709551615"},
                                {"used", "-5"}}}};
  const std::string html = render_both(document, ReportLanguage::english).html;
  EXPECT_THAT(html, HasSubstr("<p class=\"evidence\">evidence: "
                              "<span class=\"mono\">bytes=<span class=\"q\" title=\"1610612736 "
                              "bytes\">1.50 GiB</span></span>, "
                              "<span class=\"mono\">count=3</span>, "
                              "<span class=\"mono\">gap_bytes=12abc</span>, "
                              "<span class=\"mono\">mount=/</span>, "
                              "<span class=\"mono\">threshold=</span>, "
                              "<span class=\"mono\">top_bytes=18446744073709551616</span>, "
                              "<span class=\"mono\">total=<span class=\"q\" "
                              "title=\"18446744073709551615 bytes\">16384.00 PiB</span></span>, "
                              "<span class=\"mono\">used=-5</span></p>"));
  // The text report keeps the evidence as the document writes it.
  EXPECT_THAT(render_both(document, ReportLanguage::english).text,
              HasSubstr("  evidence: bytes=1610612736, count=3, gap_bytes=12abc, mount=/, "
                        "threshold=, top_bytes=18446744073709551616, "
                        "total=18446744073709551615, used=-5\n"));
}

// The relative luminance of "#rrggbb", as the contrast rules define it.
double luminance(const std::string& colour) {
  // `colour` needs all six hex digits after the #, as the pairs are read from positions 1, 3 and
  // 5.
  double channels[3];
  for (int i = 0; i < 3; ++i) {
    const double value = std::stoi(colour.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
    // Undoes the sRGB transfer curve: a straight line near black and a power curve above it. The
    // weights below add up to 1, so black gives 0 and white gives 1.
    channels[i] = value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  }
  return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2];
}

double contrast(const std::string& a, const std::string& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  // The lighter colour goes on top, so the order of the arguments does not matter and the result
  // is at least 1. White on black gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every category's bars stand out from the track by at least 3:1, the
// contrast asked of graphics; the grey of `other` was 2.5:1.
TEST(RenderHtmlReport, CategoryColoursStandOutFromTheTrack) {
  const std::string html = render_both(realistic_document(), ReportLanguage::english).html;
  std::smatch track;
  // `track` and `fill` hold positions within `html` and not copies, so that string must outlive
  // them.
  ASSERT_TRUE(std::regex_search(html, track, std::regex("--track:(#[0-9a-f]{6})")));
  for (std::size_t category = 0; category < kCategoryCount; ++category) {
    std::smatch fill;
    // The escaped brace right after the number keeps c1 from matching a rule for c10. A category
    // without a rule stops the test here, before an empty match could reach `contrast`.
    const std::string rule = "\\.c" + std::to_string(category) + "\\{fill:(#[0-9a-f]{6})\\}";
    ASSERT_TRUE(std::regex_search(html, fill, std::regex(rule))) << rule;
    EXPECT_GE(contrast(fill[1], track[1]), 3.0) << category << " " << fill[1];
  }
  // The luminances plus 0.05 are about 0.870 and 0.343, whose ratio is 2.53. A fixed figure also
  // checks the helpers themselves, apart from the colours of the page.
  EXPECT_NEAR(contrast("#8a94a6", "#e6eaf0"), 2.53, 0.01);  // the old grey, as measured
}

TEST(RenderHtmlReport, PackageSectionAsBars) {
  DebPackageLists lists;
  lists.outcome = DebListsOutcome::read;
  lists.base = "/base";
  lists.deploy_id = std::string(64, 'a') + ".1";
  lists.info_path = "/base/" + lists.deploy_id + "/checkout/var/lib/dpkg/info";
  // The sizes add up to 4000, which is 40.0% of the 10000 logical bytes given to data_deploy
  // below. The second name has angle brackets to show that package names are escaped too.
  lists.packages = {{"big", 3000}, {"<small>", 1000}};
  lists.lists = 2;
  ScanResult document;
  document.categories = {{Category::data_deploy, 1, 10000}};
  const std::string html = render_html_report(document, ReportLanguage::english, HostFacts{lists});
  EXPECT_THAT(html, HasSubstr("<li>packages: 2, attributed: 3.91 KiB (40.0% of data_deploy "
                              "logical 9.77 KiB)</li>"));
  // The percentage is of the logical data_deploy bytes, 3000 / 10000, and not of the attributed
  // ones, which would give 75.0%.
  EXPECT_THAT(html, HasSubstr("<div class=\"label\"><span class=\"rank\">#1</span> <span "
                              "class=\"name\">big</span></div>\n<div class=\"size\"><span "
                              "class=\"q\" title=\"3000 bytes\">2.93 KiB</span> (30.0%)</div>"));
  EXPECT_THAT(html, HasSubstr("<span class=\"name\">&lt;small&gt;</span>"));
  // Bar widths use another base than the percentages: the largest package, so 1000 / 3000 =
  // 33.33%.
  EXPECT_THAT(html, HasSubstr("<rect class=\"fill c1\" width=\"33.33%\""));
}

TEST(RenderHtmlReport, PagesMatchTheirGoldens) {
  // Without a tree the page is what it was before there were trees; with
  // one it gains its style, the section and nothing else.
  const struct {
    const char* document;
    ReportLanguage language;
    const char* golden;
  } cases[] = {
      {"report.json", ReportLanguage::english, "report_en.html"},
      {"report.json", ReportLanguage::chinese, "report_zh.html"},
      {"tree_report.json", ReportLanguage::english, "tree_report_en.html"},
      {"tree_report.json", ReportLanguage::chinese, "tree_report_zh.html"},
      {"gap_report.json", ReportLanguage::english, "gap_report_en.html"},
      {"gap_report.json", ReportLanguage::chinese, "gap_report_zh.html"},
      {"answer_report.json", ReportLanguage::english, "answer_report_en.html"},
      {"answer_report.json", ReportLanguage::chinese, "answer_report_zh.html"},
  };
  for (const auto& c : cases) {
    // Compares the whole page, so an intended change to the markup or the stylesheet means new
    // goldens for the documents and languages listed above.
    testing::expect_golden(render_both(document_from(c.document), c.language).html,
                           std::string("report/") + c.golden);
  }
  ScanResult without = document_from("tree_report.json");
  // Unsets the tree in an otherwise equal document, so whatever the page loses comes from the
  // tree. The strings below are searched in the stylesheet as well, which shows that the treemap
  // rules go too.
  without.tree.reset();
  const std::string html = render_both(without, ReportLanguage::english).html;
  for (const char* absent : {"id=\"tree\"", "treemap", "tm-"}) {
    EXPECT_THAT(html, Not(HasSubstr(absent))) << absent;
  }
}

// The rectangles of the treemaps, as the tooltips name them.
std::set<std::string> treemap_titles(const std::string& html) {
  // Matches a rectangle only if its title directly follows and holds no <, so a name written
  // unescaped would not be collected.
  static const std::regex rect(
      "<rect class=\"tm-(?:d[0-9]|file)\" x=\"[0-9.]+\" y=\"[0-9.]+\" width=\"[0-9.]+\" "
      "height=\"[0-9.]+\"><title>([^<]*)</title></rect>");
  // A set drops repeats and order: comparing it shows which entries are drawn, not how often or in
  // what sequence.
  std::set<std::string> titles;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), rect); it != std::sregex_iterator();
       ++it) {
    titles.insert((*it)[1]);
  }
  return titles;
}

TEST(RenderHtmlReport, TreeShownAsTreemapsAndAList) {
  const ScanResult document = document_from("tree_report.json");
  const std::string deploy = "/persistent/ostree/data/" + std::string(64, 'a') + ".0";
  const std::string html = render_both(document, ReportLanguage::chinese).html;
  // One treemap of the roots that hold bytes; every entry within the depth
  // is a rectangle whose tooltip gives its full path and exact bytes.
  EXPECT_EQ(count(html, "<svg class=\"treemap\""), 1u);
  // The deepest entry here, usr/lib in the checkout, is four levels below its root. The names are
  // compared as they stand in the markup, without resolving references.
  EXPECT_EQ(treemap_titles(html),
            (std::set<std::string>{
                "/persistent/ostree/data: 4294967296 字节",
                deploy + ": 4026531840 字节",
                deploy + "/checkout: 3758096384 字节",
                deploy + "/checkout/usr: 3221225472 字节",
                deploy + "/checkout/usr/lib: 2147483648 字节",
                deploy + "/checkout/initramfs.img: 134217728 字节",
                "/home: 2147483648 字节",
                "/home/li: 1879048192 字节",
                "/home/li/.cache: 805306368 字节",
                "/home/li/Downloads: 754974720 字节",
                "/home/li/Downloads/ubuntu-24.04-desktop-amd64.iso: 650117120 字节",
                "/home/li/文档: 134217728 字节",
            }));
  // Below the depth shown, only the answer at the top may name a place.
  EXPECT_THAT(carried_text(html, "main"), Not(HasSubstr("x86_64-linux-gnu")));
  // The list has every entry by its name, its full path on hover, and the
  // empty root counted on a line of its own.
  const std::string text = visible_text(html);
  EXPECT_THAT(text, HasSubstr("1 个空根目录"));
  EXPECT_THAT(text, Not(HasSubstr("/var/lib/quillfen 0 B")));
  // The newline before the name shows that the list gives the bare name and not the full path. 620
  // MiB of the 2 GiB in /home is 30.3%, so the share is that of the root.
  EXPECT_THAT(text, HasSubstr("\nubuntu-24.04-desktop-amd64.iso 620.00 MiB (30.3%)"));
  EXPECT_THAT(html, HasSubstr("<span class=\"path\" "
                              "title=\"/home/li/Downloads/ubuntu-24.04-desktop-amd64.iso\">"
                              "ubuntu-24.04-desktop-amd64.iso</span>"));
  EXPECT_THAT(text, HasSubstr("不小于 64.00 MiB 的目录和文件, 每个根目录向下最多 4 层"));
  const std::size_t section = html.find("<h2>各层级最大占用</h2>");
  ASSERT_NE(section, std::string::npos);
  // Together with the next check this fixes the place of the tree section: after the other top
  // directories and before the packages.
  EXPECT_LT(html.find("<h2>其他 Top 目录</h2>"), section);
  EXPECT_GT(html.find("<h2>data_deploy deb 包</h2>"), section);
}

TEST(RenderHtmlReport, HostileTreeNamesAreEscaped) {
  ScanResult document;
  // The threshold of 1 MiB equals the size of the file below, 1 << 20 bytes, so the smallest entry
  // sits exactly on it.
  document.meta["tree_min_mib"] = 1;
  document.tree =
      std::vector<TreeDir>{{"/home/<img src=x onerror=alert(1)>",
                            8 << 20,
                            8 << 20,
                            3,
                            {{"\"><script>alert(1)</script>", 4 << 20, 4 << 20, 1, {}, {}},
                             {"bad\xFF\xFEname", 2 << 20, 2 << 20, 1, {}, {}}},
                            {{"<style>*{display:none}</style>", 1 << 20, 1 << 20}}}};
  for (const ReportLanguage language : kLanguages) {
    const std::string html = render_both(document, language).html;
    EXPECT_TRUE(is_valid_utf8(html));
    for (const char* forbidden : {"<script", "<img", "<style>*", "\xFF"}) {
      EXPECT_THAT(html, Not(HasSubstr(forbidden))) << forbidden;
    }
    const std::string text = visible_text(html);
    // Tooltips and title attributes are stripped from `text`, so the full paths found here stand
    // in the readable part of the page.
    EXPECT_THAT(text, HasSubstr("/home/<img src=x onerror=alert(1)>/\"><script>alert(1)</script>"));
    EXPECT_THAT(text, HasSubstr("/home/<img src=x onerror=alert(1)>/bad\uFFFD\uFFFDname"));
    EXPECT_THAT(text,
                HasSubstr("/home/<img src=x onerror=alert(1)>/<style>*{display:none}</style>"));
    // The root, its two directories and its file make four distinct titles. An unescaped name
    // would break the pattern and lower the count.
    EXPECT_EQ(treemap_titles(html).size(), 4u);
  }
}

}  // namespace
}  // namespace koru

namespace koru {
namespace {

// With a tree, the verdict names the largest places and the first things to
// do, and its most urgent line is the critical partition, not the guard,
// which stays in the list.
TEST(RenderHtmlReport, TheVerdictAnswersWithTheCulpritsAndAnAction) {
  const ScanResult document = document_from("answer_report.json");
  const std::string html = render_both(document, ReportLanguage::english).html;
  // Limited to the header, because the same paths and titles may also stand in the lists further
  // down, which would hide a verdict that misses them.
  const std::string verdict = carried_text(html, "header");
  for (const char* wanted :
       {"/home/mei/.local/share/gnome-boxes/images/win11.qcow2", "/home/mei/.cache/chromium",
        "/home/mei/Downloads/debian-12.5.0-amd64-DVD-1.iso", "/home/mei/.local/share/Trash",
        "partition usage is critically high"}) {
    EXPECT_THAT(verdict, HasSubstr(wanted)) << wanted;
  }
  EXPECT_THAT(verdict, Not(HasSubstr("do not delete active deploy data manually")));
  // Leaving the verdict must not mean leaving the page, so the guard is looked for in the main
  // part as well.
  EXPECT_THAT(carried_text(html, "main"), HasSubstr("do not delete active deploy data manually"));
  // Without a tree the guard is still the verdict's most urgent line.
  ScanResult without = document;
  // Unsets the tree in a copy, so the change in the most urgent line can come from nothing but the
  // tree.
  without.tree.reset();
  EXPECT_THAT(carried_text(render_both(without, ReportLanguage::english).html, "header"),
              HasSubstr("do not delete active deploy data manually"));
}

}  // namespace
}  // namespace koru
