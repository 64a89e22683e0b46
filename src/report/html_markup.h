#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "model/category.h"
#include "report/answer.h"
#include "report/localized.h"
#include "report/report_content.h"
#include "report/report_language.h"

namespace koru {

// The page of the report while it is written, in one language: escaped
// text, markup, and the marks that every part of the page draws alike.
class HtmlMarkup {
 public:
  explicit HtmlMarkup(ReportLanguage language) : m_language(language) {}

  // Escaped text.
  void text(std::string_view value);

  void raw(std::string_view markup) { m_out += markup; }

  // A word of the page in its language, escaped.
  void word(const Localized& localized);

  // An exact byte count for a tooltip: "used 943718400 bytes".
  std::string exact(std::string_view label, std::uint64_t bytes) const;

  // A formatted quantity whose hover shows the exact byte count.
  void quantity(const ByteQuantity& q);

  // Opens a section with its heading; with no rows, writes the placeholder,
  // closes the section and returns false.
  template <typename Row>
  bool section_start(std::string_view id, const ReportSection<Row>& section) {
    raw("<section id=\"");
    raw(id);
    raw("\">\n<h2>");
    text(section.title);
    raw("</h2>\n");
    if (!section.rows.empty()) {
      return true;
    }
    raw("<p class=\"placeholder\">");
    text(section.placeholder);
    raw("</p>\n</section>\n");
    return false;
  }

  // A bar filled to `part` of `whole`, in the colour class `fill_class`,
  // whose hover shows `tip`; with `limit`, a dashed mark at that ratio.
  void bar(std::uint64_t part, std::uint64_t whole, std::string_view fill_class,
           std::string_view tip, const double* limit = nullptr);

  // The square of the colour of `category`.
  void swatch(Category category);

  // One item of the advice: level, place and the bytes it frees.
  void advice_head(const AdviceRow& row);

  ReportLanguage language() const { return m_language; }

  // The page written so far, handed over.
  std::string take() { return std::move(m_out); }

 private:
  ReportLanguage m_language;
  std::string m_out;
};

// The colour class of `category`: "c0" to "c6" in the fixed category order.
std::string category_class(Category category);

}  // namespace koru
