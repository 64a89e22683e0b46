#include "report/html_renderer.h"

#include <algorithm>
#include <cstdint>

#include "report/bar_scale.h"
#include "report/html_escape.h"
#include "report/html_style.h"
#include "report/quantity.h"
#include "report/report_words.h"
#include "report/treemap_svg.h"
#include "report/verdict.h"

namespace koru {
namespace {

// The policy that keeps the page from loading or running anything: styles
// only from the page itself, images only as data: URLs, nothing else.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:";

namespace words = report_words;

class Page {
 public:
  explicit Page(const ReportContent& content) : m_content(content) {}

  std::string render() {
    head();
    m_out += "<body>\n";
    verdict();
    m_out += "<main>\n";
    advice();
    partitions();
    categories();
    directories("top-dirs", m_content.top_dirs);
    directories("other-top-dirs", m_content.other_top_dirs);
    tree();
    gap();
    packages();
    recommendations();
    m_out += "</main>\n";
    footer();
    m_out += "</body>\n</html>\n";
    return std::move(m_out);
  }

 private:
  // Escaped text.
  void text(std::string_view value) { m_out += html_escape(value); }

  void raw(std::string_view markup) { m_out += markup; }

  // A word of the page in its language, escaped.
  void word(const Localized& localized) { text(localized.in(m_content.language)); }

  // An exact byte count for a tooltip: "used 943718400 bytes".
  std::string exact(std::string_view label, std::uint64_t bytes) const {
    std::string tip(label);
    if (!tip.empty()) {
      tip += ' ';
    }
    tip += byte_count_words(bytes, m_content.language);
    return tip;
  }

  // A formatted quantity whose hover shows the exact byte count.
  void quantity(const ByteQuantity& q) {
    raw("<span class=\"q\" title=\"");
    text(exact("", q.bytes));
    raw("\">");
    text(q.text);
    raw("</span>");
  }

  void head() {
    raw("<!DOCTYPE html>\n<html lang=\"");
    raw(words::kPageLanguage.in(m_content.language));
    raw("\">\n<head>\n<meta charset=\"utf-8\">\n");
    raw("<meta http-equiv=\"Content-Security-Policy\" content=\"");
    raw(kContentSecurityPolicy);
    raw("\">\n<meta name=\"referrer\" content=\"no-referrer\">\n");
    raw("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
    text(m_content.title);
    raw("</title>\n<style>");
    raw(html_style(m_content));
    raw("</style>\n</head>\n");
  }

  // Opens one answer of the verdict with its label; a line without a row
  // shows the placeholder, closes the answer and returns false.
  bool answer_start(const VerdictLine& line, std::string_view classes) {
    raw("<div class=\"answer");
    if (!classes.empty()) {
      raw(" ");
      raw(classes);
    }
    raw("\"><dt>");
    text(line.label);
    raw("</dt><dd>");
    if (line.row) {
      return true;
    }
    raw("<span class=\"placeholder\">");
    text(line.placeholder);
    raw("</span></dd></div>\n");
    return false;
  }

  // The page opens with the answer: the fullest partition, what holds the
  // most space, and what to do first. Scan facts go to the footer.
  void verdict() {
    const Verdict v = build_verdict(m_content);
    const RowLabels& labels = m_content.labels;
    raw("<header id=\"verdict\" class=\"verdict\">\n<h1>");
    text(m_content.title);
    raw("</h1>\n");
    if (m_content.answer) {
      raw("<h2>");
      text(m_content.answer->title);
      raw("</h2>\n");
    }
    raw("<dl>\n");

    const PartitionRow* partition =
        v.fullest_partition.row ? &m_content.partitions.rows[*v.fullest_partition.row] : nullptr;
    if (answer_start(v.fullest_partition,
                     partition != nullptr && partition->usage_is_high ? "part high" : "part")) {
      if (partition->usage_is_high) {
        raw("<span class=\"warn\" aria-hidden=\"true\">&#9888;</span> ");
      }
      raw("<span class=\"name mono\">");
      text(partition->mount);
      raw("</span> ");
      text(labels.used);
      raw(" <span class=\"share\">");
      text(partition->used_share);
      raw("%</span>");
      word(words::kComma);
      text(labels.available);
      raw(" ");
      quantity(partition->available);
      if (m_content.answer && !m_content.answer->fullest_reserved.empty()) {
        word(words::kComma);
        text(m_content.answer->fullest_reserved);
      }
      raw("</dd></div>\n");
    }

    if (m_content.answer) {
      answer_lines(*m_content.answer);
    }

    if (answer_start(v.largest_category, "")) {
      const CategoryRow& category = m_content.categories.rows[*v.largest_category.row];
      swatch(category.category);
      raw("<b>");
      text(category.label);
      raw("</b>(");
      text(category.key);
      raw(") ");
      quantity(category.physical);
      word(words::kOpenParen);
      text(category.physical_share);
      raw("%");
      word(words::kCloseParen);
      raw("</dd></div>\n");
    }

    if (answer_start(v.largest_directory, "")) {
      const ReportSection<DirectoryRow>& list =
          v.in_other_top_dirs ? m_content.other_top_dirs : m_content.top_dirs;
      const DirectoryRow& directory = list.rows[*v.largest_directory.row];
      raw("<span class=\"path\">");
      text(directory.path);
      raw("</span> ");
      quantity(directory.physical);
      raw("</dd></div>\n");
    }

    const RecommendationRow* urgent =
        v.most_urgent.row ? &m_content.recommendations.rows[*v.most_urgent.row] : nullptr;
    if (answer_start(v.most_urgent,
                     urgent != nullptr ? recommendation_level_class(urgent->level_key) : "")) {
      raw("<span class=\"level\">");
      text(urgent->level);
      raw("</span> <b>");
      text(urgent->title);
      raw("</b>");
      word(words::kColon);
      text(urgent->message);
      raw("</dd></div>\n");
    }
    raw("</dl>\n</header>\n");
  }

  // One item of the advice: level, place and the bytes it frees.
  void advice_head(const AdviceRow& row) {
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

  // The largest places and the first two items of the advice, as the text
  // report's answer lists them.
  void answer_lines(const AnswerSection& answer) {
    raw("<div class=\"answer\"><dt>");
    text(answer.places_title);
    raw("</dt><dd>");
    if (answer.places.empty()) {
      raw("<span class=\"placeholder\">");
      text(answer.nothing);
      raw("</span>");
    } else {
      raw("<ol class=\"places\">");
      for (const AnswerPlace& place : answer.places) {
        raw("<li><span class=\"path\">");
        text(place.path);
        raw("</span> ");
        quantity(ByteQuantity{place.bytes, place.bytes_text});
        if (!place.partition_share.empty()) {
          word(words::kOpenParen);
          text(place.partition_share);
          raw("%");
          word(words::kCloseParen);
        }
        raw("</li>");
      }
      raw("</ol>");
    }
    raw("</dd></div>\n<div class=\"answer\"><dt>");
    text(answer.steps_title);
    raw("</dt><dd>");
    if (answer.first_steps.empty()) {
      raw("<span class=\"placeholder\">");
      text(answer.nothing);
      raw("</span>");
    } else {
      raw("<ul class=\"steps\">");
      for (const AdviceRow& row : answer.first_steps) {
        raw("<li class=\"");
        raw(recommendation_level_class(row.level_key));
        raw("\">");
        advice_head(row);
        raw("</li>");
      }
      raw("</ul>");
    }
    raw("</dd></div>\n");
  }

  // What may safely be done, with what each item frees and the command.
  void advice() {
    if (!m_content.advice) {
      return;
    }
    const AdviceSection& section = *m_content.advice;
    raw("<section id=\"advice\">\n<h2>");
    text(section.title);
    raw("</h2>\n<p class=\"note\">");
    text(section.note);
    raw("</p>\n");
    if (section.rows.empty()) {
      raw("<p class=\"placeholder\">");
      text(section.placeholder);
      raw("</p>\n</section>\n");
      return;
    }
    raw("<ul class=\"advice\">\n");
    for (const AdviceRow& row : section.rows) {
      raw("<li class=\"");
      raw(recommendation_level_class(row.level_key));
      raw("\">");
      advice_head(row);
      if (!row.age.empty()) {
        word(words::kComma);
        text(row.age);
      }
      raw("<br>");
      text(row.words);
      if (!row.subject.empty()) {
        raw("<span class=\"name\">");
        text(row.subject);
        raw("</span>");
      }
      if (!row.command.empty()) {
        raw("<br>");
        text(section.run_label);
        word(words::kColon);
        raw("<code>");
        text(row.command);
        raw("</code>");
      }
      raw("</li>\n");
    }
    raw("</ul>\n</section>\n");
  }

  // The facts of the scan itself, after everything else.
  void footer() {
    raw("<footer>\n<ul class=\"facts\">\n");
    for (const HeaderFact& fact : m_content.facts) {
      raw("<li>");
      text(fact.label);
      raw(": <b>");
      text(fact.value);
      raw("</b></li>\n");
    }
    raw("</ul>\n</footer>\n");
  }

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
           std::string_view tip, const double* limit = nullptr) {
    raw("<svg class=\"bar\" width=\"100%\" height=\"14\" aria-hidden=\"true\">");
    raw("<rect class=\"track\" width=\"100%\" height=\"100%\" rx=\"3\"><title>");
    text(tip);
    raw("</title></rect><rect class=\"fill ");
    raw(fill_class);
    raw("\" width=\"");
    raw(bar_percent(part, whole));
    raw("\" height=\"100%\" rx=\"3\"><title>");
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

  static std::string category_class(Category category) {
    return "c" + std::to_string(category_index(category));
  }

  void swatch(Category category) {
    raw("<svg class=\"swatch\" viewBox=\"0 0 10 10\" aria-hidden=\"true\"><rect class=\"");
    raw(category_class(category));
    raw("\" width=\"10\" height=\"10\" rx=\"2\"/></svg>");
  }

  // Rows are laid out as a name on the left with its size right-aligned on
  // the same line, the bar under them and the other figures under the bar.
  // The markup keeps the order of the text report's line; the style places
  // the parts.
  void partitions() {
    if (!section_start("partitions", m_content.partitions)) {
      return;
    }
    const RowLabels& labels = m_content.labels;
    for (const PartitionRow& row : m_content.partitions.rows) {
      raw(row.usage_is_high ? "<div class=\"row part high\">\n" : "<div class=\"row part\">\n");
      raw("<div class=\"label\">");
      if (row.usage_is_high) {
        raw("<span class=\"warn\" aria-hidden=\"true\">&#9888;</span> ");
      }
      raw("<span class=\"name mono\">");
      text(row.mount);
      raw("</span> <span class=\"figs\">(<bdi>");
      text(row.fstype);
      raw("</bdi>, <bdi>");
      text(row.device);
      raw("</bdi>)</span></div>\n<div class=\"size\">");
      text(labels.used);
      raw(" ");
      quantity(row.used);
      raw(" / ");
      quantity(row.total);
      raw(" (<span class=\"share\">");
      text(row.used_share);
      raw("%</span>)</div>\n");
      bar(row.used.bytes, row.total.bytes, "",
          exact(labels.used, row.used.bytes) + " / " + exact("", row.total.bytes),
          &row.critical_ratio);
      raw("<div class=\"figs\">");
      text(labels.available);
      raw(" ");
      quantity(row.available);
      raw("</div>\n</div>\n");
    }
    raw("</section>\n");
  }

  void categories() {
    if (!section_start("categories", m_content.categories)) {
      return;
    }
    const std::uint64_t whole = m_content.categories_physical_total;
    // One stacked bar of the physical bytes, each category placed after the
    // ones before it.
    raw("<svg class=\"stack\" width=\"100%\" height=\"30\" aria-hidden=\"true\">");
    raw("<rect class=\"track\" width=\"100%\" height=\"100%\"/>");
    std::uint64_t before = 0;
    for (const CategoryRow& row : m_content.categories.rows) {
      raw("<rect class=\"");
      raw(category_class(row.category));
      raw("\" x=\"");
      raw(bar_percent(before, whole));
      raw("\" width=\"");
      raw(bar_percent(row.physical.bytes, whole));
      raw("\" height=\"100%\"><title>");
      text(row.label + "(" + row.key + "): " +
           exact(m_content.labels.physical, row.physical.bytes) + " (" + row.physical_share + "%)");
      raw("</title></rect>");
      before += std::min(row.physical.bytes, whole - before);
    }
    raw("</svg>\n");
    for (const CategoryRow& row : m_content.categories.rows) {
      raw("<div class=\"row cat\"><div class=\"label\">");
      swatch(row.category);
      raw("<b>");
      text(row.label);
      raw("</b>(");
      text(row.key);
      raw("):</div> <div class=\"size\">");
      quantity(row.physical);
      raw(" (");
      text(row.physical_share);
      raw("%), ");
      text(m_content.labels.logical);
      raw(" ");
      quantity(row.logical);
      raw("</div></div>\n");
    }
    raw("</section>\n");
  }

  // The physical size stands on the path's line although the text report
  // gives it after the category and mount.
  void directories(std::string_view id, const ReportSection<DirectoryRow>& section) {
    if (!section_start(id, section)) {
      return;
    }
    const RowLabels& labels = m_content.labels;
    std::uint64_t largest = 0;
    for (const DirectoryRow& row : section.rows) {
      largest = std::max(largest, row.physical.bytes);
    }
    for (const DirectoryRow& row : section.rows) {
      raw("<div class=\"row dir\">\n<div class=\"label\"><span class=\"rank\">#");
      raw(std::to_string(row.number));
      raw("</span> <span class=\"path\">");
      text(row.path);
      raw("</span></div>\n");
      bar(row.physical.bytes, largest, category_class(row.category),
          exact(labels.physical, row.physical.bytes));
      raw("<div class=\"figs\">");
      text(labels.category);
      raw(" ");
      text(row.category_text);
      raw(" | ");
      text(labels.mount);
      raw(" <span class=\"mono\">");
      text(row.mount);
      raw("</span></div>\n<div class=\"size\">");
      text(labels.physical);
      raw(" ");
      quantity(row.physical);
      raw("</div>\n<div class=\"figs\">| ");
      text(labels.logical);
      raw(" ");
      quantity(row.logical);
      raw("</div>\n</div>\n");
    }
    raw("</section>\n");
  }

  // One entry of the tree list, its children nested below it; with
  // `by_name`, an entry shows its name and its full path on hover.
  void tree_item(const TreeRow& row, bool by_name) {
    if (by_name) {
      raw("<li><span class=\"path\" title=\"");
      text(row.path);
      raw("\">");
      text(row.name);
    } else {
      raw("<li><span class=\"path\">");
      text(row.path);
    }
    raw("</span> <span class=\"figs\">");
    quantity(row.physical);
    raw(" (");
    text(row.root_share);
    raw("%)");
    if (row.is_directory) {
      raw(", ");
      text(row.files_text);
    }
    raw("</span>");
    if (!row.children.empty()) {
      raw("\n<ul>\n");
      for (const TreeRow& child : row.children) {
        tree_item(child, by_name);
      }
      raw("</ul>");
    }
    raw("</li>\n");
  }

  // Per device: its parts, the reserved room, then the places outside the
  // roots as a tree, the hidden mount points and the held deleted files.
  void gap() {
    if (!m_content.gap) {
      return;
    }
    const GapSection& section = *m_content.gap;
    raw("<section id=\"gap\">\n<h2>");
    text(section.title);
    raw("</h2>\n");
    if (section.devices.empty()) {
      raw("<p class=\"placeholder\">");
      text(section.placeholder);
      raw("</p>\n");
    }
    for (const GapDevice& device : section.devices) {
      raw("<div class=\"gap-device\">\n<h3>");
      text(device.heading);
      raw("</h3>\n<ul class=\"gap-parts\">\n");
      for (const GapPartRow& part : device.parts) {
        raw("<li><span class=\"name\">");
        text(part.label);
        raw("</span> <span class=\"figs\">");
        if (part.note.empty()) {
          quantity(part.bytes);
          raw(" (");
          text(part.used_share);
          raw("%)");
        } else {
          text(part.note);
        }
        raw("</span></li>\n");
      }
      raw("</ul>\n<p class=\"note\">");
      text(device.reserved);
      raw("</p>\n");
      if (!device.places.empty()) {
        raw("<h4>");
        text(device.places_title);
        raw("</h4>\n<ul class=\"tree\">\n");
        for (const TreeRow& place : device.places) {
          tree_item(place, false);
        }
        raw("</ul>\n");
      }
      if (!device.hidden.empty()) {
        raw("<h4>");
        text(device.hidden_title);
        raw("</h4>\n<ul class=\"tree\">\n");
        for (const GapHiddenRow& row : device.hidden) {
          raw("<li><span class=\"path\">");
          text(row.path);
          raw("</span> <span class=\"figs\">");
          quantity(row.physical);
          raw(", ");
          text(row.files_text);
          raw("</span></li>\n");
        }
        raw("</ul>\n");
      }
      if (!device.open.empty()) {
        raw("<h4>");
        text(device.open_title);
        raw("</h4>\n<ul class=\"tree\">\n");
        for (const GapOpenRow& row : device.open) {
          raw("<li><span class=\"path\">");
          text(row.path);
          raw("</span> <span class=\"figs\">");
          quantity(row.physical);
          raw(", ");
          text(row.held_by);
          raw("; ");
          text(row.frees);
          raw("</span></li>\n");
        }
        raw("</ul>\n");
      }
      raw("</div>\n");
    }
    raw("</section>\n");
  }

  // One treemap of the roots that hold bytes, then each root's entries as a list.
  void tree() {
    if (!m_content.tree) {
      return;
    }
    const TreeSection& section = *m_content.tree;
    raw("<section id=\"tree\">\n<h2>");
    text(section.title);
    raw("</h2>\n<p class=\"note\">");
    text(section.note);
    raw("</p>\n");
    if (section.roots.empty() && section.empty_roots.empty()) {
      raw("<p class=\"placeholder\">");
      text(section.placeholder);
      raw("</p>\n");
    }
    // One treemap of every root, so that each takes its share of the space.
    if (!section.roots.empty()) {
      raw(render_treemap_svg(section.roots, section.title, m_content.language));
    }
    for (const TreeRow& root : section.roots) {
      raw("<div class=\"row tree-root\">\n");
      raw("<ul class=\"tree\">\n");
      tree_item(root, true);
      raw("</ul>\n</div>\n");
    }
    if (!section.empty_roots.empty()) {
      std::string paths;
      for (const std::string& path : section.empty_roots) {
        paths += paths.empty() ? "" : ", ";
        paths += path;
      }
      raw("<p class=\"note\" title=\"");
      text(paths);
      raw("\">");
      text(section.empty_roots_text);
      raw("</p>\n");
    }
    raw("</section>\n");
  }

  void packages() {
    if (!m_content.packages) {
      return;
    }
    const PackageSection& section = *m_content.packages;
    raw("<section id=\"packages\">\n<h2>");
    text(section.title);
    raw("</h2>\n<ul class=\"lines\">\n");
    for (const std::string& line : section.body.lines) {
      raw("<li>");
      text(line);
      raw("</li>\n");
    }
    raw("</ul>\n");
    const std::vector<DebPackageRow>& rows = section.body.top_packages;
    // The rows come largest first.
    const std::uint64_t largest = rows.empty() ? 0 : rows.front().bytes;
    for (const DebPackageRow& row : rows) {
      raw("<div class=\"row pkg\">\n<div class=\"label\"><span class=\"rank\">#");
      raw(std::to_string(row.rank));
      raw("</span> <span class=\"name\">");
      text(row.name);
      raw("</span></div>\n<div class=\"size\">");
      quantity(ByteQuantity{row.bytes, row.size});
      raw(" (");
      text(row.share);
      raw("%)</div>\n");
      bar(row.bytes, largest, "c1", exact(m_content.labels.logical, row.bytes));
      raw("</div>\n");
    }
    raw("</section>\n");
  }

  void recommendations() {
    if (!section_start("recommendations", m_content.recommendations)) {
      return;
    }
    for (const RecommendationRow& row : m_content.recommendations.rows) {
      raw("<article class=\"card ");
      raw(recommendation_level_class(row.level_key));
      raw("\">\n<div class=\"head\"><span class=\"level\">");
      text(row.level);
      raw("</span> <h3>");
      text(row.title);
      raw("</h3></div>\n<p>");
      text(row.message);
      raw("</p>\n");
      if (!row.evidence.empty()) {
        raw("<p class=\"evidence\">");
        text(m_content.labels.evidence);
        raw(": ");
        bool first = true;
        for (const EvidenceItem& item : row.evidence) {
          if (!first) {
            raw(", ");
          }
          first = false;
          raw("<span class=\"mono\">");
          text(item.key);
          raw("=");
          // A byte count reads as a quantity, its exact count on hover.
          if (item.bytes) {
            quantity(*item.bytes);
          } else {
            text(item.value);
          }
          raw("</span>");
        }
        raw("</p>\n");
      }
      raw("</article>\n");
    }
    raw("</section>\n");
  }

  const ReportContent& m_content;
  std::string m_out;
};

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
  return "level-other";
}

std::string render_html_page(const ReportContent& content) {
  return Page(content).render();
}

std::string render_html_report(const ScanResult& result, ReportLanguage language,
                               const HostFacts& facts, std::size_t tree_depth) {
  return render_html_page(build_report_content(result, language, facts, tree_depth));
}

}  // namespace koru
