/*
 * Assembles the report as one HTML string by passing a single HtmlMarkup buffer through each
 * writer in page order: head, verdict, sections, footer. render_html_report() builds the content
 * first and then takes the same path as a caller that already holds it. Each writer only appends,
 * so the call order is the order of the document.
 */
#include "report/html_renderer.h"

#include "report/html_markup.h"
#include "report/html_sections.h"
#include "report/html_style.h"
#include "report/html_verdict.h"
#include "report/report_words.h"

namespace koru {
namespace {

// The policy that keeps the page from loading or running anything: styles
// only from the page itself, images only as data: URLs, nothing else.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:";

namespace words = report_words;

void head(HtmlMarkup& page, const ReportContent& content) {
  page.raw("<!DOCTYPE html>\n<html lang=\"");
  page.raw(words::kPageLanguage.in(content.language));
  page.raw("\">\n<head>\n<meta charset=\"utf-8\">\n");
  // A policy in a meta tag governs only what follows it, so it stands before the style element.
  page.raw("<meta http-equiv=\"Content-Security-Policy\" content=\"");
  page.raw(kContentSecurityPolicy);
  page.raw("\">\n<meta name=\"referrer\" content=\"no-referrer\">\n");
  page.raw("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
  page.text(content.title);
  page.raw("</title>\n<style>");
  // The style goes out unescaped because a style element does not decode entities; an escaped ">"
  // would break selectors such as .row>.label.
  page.raw(html_style(content));
  page.raw("</style>\n</head>\n");
}

// The facts of the scan itself, after everything else.
void footer(HtmlMarkup& page, const ReportContent& content) {
  page.raw("<footer>\n<ul class=\"facts\">\n");
  for (const HeaderFact& fact : content.facts) {
    page.raw("<li>");
    page.text(fact.label);
    page.raw(": <b>");
    page.text(fact.value);
    page.raw("</b></li>\n");
  }
  page.raw("</ul>\n</footer>\n");
}

}  // namespace

std::string_view recommendation_level_class(std::string_view level) {
  if (level == "safe") {
    return "level-safe";
  }
  if (level == "confirm") {
    return "level-confirm";
  }
  if (level == "deny") {
    return "level-deny";
  }
  // The style has no rule for this class, so such a card keeps the neutral colours of .card and
  // .level.
  return "level-other";
}

std::string render_html_page(const ReportContent& content) {
  HtmlMarkup page(content.language);
  head(page, content);
  page.raw("<body>\n");
  write_html_verdict(page, content);
  page.raw("<main>\n");
  write_html_sections(page, content);
  page.raw("</main>\n");
  footer(page, content);
  page.raw("</body>\n</html>\n");
  return page.take();
}

std::string render_html_report(const ScanResult& result, ReportLanguage language,
                               const HostFacts& facts, std::size_t tree_depth) {
  return render_html_page(build_report_content(result, language, facts, tree_depth));
}

}  // namespace koru
