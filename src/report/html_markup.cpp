/*
 * Appends small HTML pieces to one output string. Variable text goes through text(), which escapes
 * it, while raw() takes tags, class names and computed numbers. Output follows call order, so a
 * method closes the elements it opens before returning.
 */
#include "report/html_markup.h"

#include "report/bar_scale.h"
#include "report/html_escape.h"
#include "report/quantity.h"
#include "report/report_words.h"

namespace koru {

namespace words = report_words;

std::string category_class(Category category) {
  return "c" + std::to_string(category_index(category));
}

void HtmlMarkup::text(std::string_view value) {
  m_out += html_escape(value);
}

void HtmlMarkup::word(const Localized& localized) {
  text(localized.in(m_language));
}

// The result is not yet escaped; callers pass it through text(). An empty label also drops the
// space before the byte count.
std::string HtmlMarkup::exact(std::string_view label, std::uint64_t bytes) const {
  std::string tip(label);
  if (!tip.empty()) {
    tip += ' ';
  }
  tip += byte_count_words(bytes, m_language);
  return tip;
}

void HtmlMarkup::quantity(const ByteQuantity& q) {
  raw("<span class=\"q\" title=\"");
  text(exact("", q.bytes));
  raw("\">");
  text(q.text);
  raw("</span>");
}

// `fill_class` is written unescaped, so it must be a plain class name. A null `limit` draws no
// limit line.
void HtmlMarkup::bar(std::uint64_t part, std::uint64_t whole, std::string_view fill_class,
                     std::string_view tip, const double* limit) {
  raw("<svg class=\"bar\" width=\"100%\" height=\"14\" aria-hidden=\"true\">");
  raw("<rect class=\"track\" width=\"100%\" height=\"100%\" rx=\"3\"><title>");
  text(tip);
  raw("</title></rect><rect class=\"fill ");
  raw(fill_class);
  raw("\" width=\"");
  raw(bar_percent(part, whole));
  raw("\" height=\"100%\" rx=\"3\"><title>");
  // The fill lies over the track and hides it from the pointer, so it needs the same title again.
  text(tip);
  raw("</title></rect>");
  if (limit != nullptr) {
    const std::string x = ratio_percent(*limit);
    raw("<line class=\"limit\" x1=\"");
    raw(x);
    raw("\" x2=\"");
    raw(x);
    raw("\" y1=\"0\" y2=\"100%\"/>");
  }
  raw("</svg>\n");
}

void HtmlMarkup::swatch(Category category) {
  raw("<svg class=\"swatch\" viewBox=\"0 0 10 10\" aria-hidden=\"true\"><rect class=\"");
  raw(category_class(category));
  raw("\" width=\"10\" height=\"10\" rx=\"2\"/></svg>");
}

void HtmlMarkup::advice_head(const AdviceRow& row) {
  raw("<span class=\"level\">");
  text(row.level);
  raw("</span> <span class=\"path\">");
  text(row.place);
  raw("</span>");
  word(words::kColon);
  // A size is never broken across lines.
  raw("<span class=\"q\">");
  text(row.frees);
  raw("</span>");
}

}  // namespace koru
