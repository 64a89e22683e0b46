#include "report/html_renderer.h"

#include <algorithm>
#include <cstdint>

#include "report/bar_scale.h"
#include "report/html_escape.h"
#include "report/quantity.h"
#include "report/treemap_svg.h"
#include "report/verdict.h"

namespace koru {
namespace {

// The policy that keeps the page from loading or running anything: styles
// only from the page itself, images only as data: URLs, nothing else.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:";

// Colours follow the fixed category order; each fill stands out from the
// track by at least 3:1 (the contrast asked of graphics), and no mark relies
// on colour alone. Levels and the critical look use colours of their own.
// Backgrounds are printed too, since the bars and cards carry meaning. Every
// text may break anywhere, so a long path wraps on a narrow screen and in
// print instead of running out of the page.
constexpr std::string_view kStyle = R"CSS(
:root{--ink:#1d2330;--muted:#556070;--line:#d5dbe5;--track:#e6eaf0;--fill:#3f6fd1;--high:#c62828;
--safe:#2e7d32;--confirm:#a86400;--deny:#c62828}
*{box-sizing:border-box}
html{-webkit-print-color-adjust:exact;print-color-adjust:exact}
body{margin:0 auto;max-width:62rem;padding:1.25rem;color:var(--ink);background:#fff;
font:15px/1.45 system-ui,-apple-system,"Segoe UI","Noto Sans","Noto Sans CJK SC","PingFang SC",
"Microsoft YaHei",sans-serif;overflow-wrap:anywhere}
h1{font-size:1.45rem;margin:0 0 .4rem}
h2{font-size:1.1rem;margin:1.5rem 0 .5rem;padding-bottom:.2rem;border-bottom:2px solid var(--line)}
h3{font-size:1rem;margin:0}
ul.facts,ul.lines{margin:0;padding:0;list-style:none}
ul.facts{display:flex;flex-wrap:wrap;gap:.1rem 1.5rem;color:var(--muted)}
ul.facts b{color:var(--ink);font-weight:600;unicode-bidi:isolate}
ul.lines li{margin:.1rem 0}
.placeholder{color:var(--muted);font-style:italic}
.path,.mono{font-family:ui-monospace,"DejaVu Sans Mono","Liberation Mono",Menlo,Consolas,monospace;
font-size:.92em;word-break:break-all;unicode-bidi:isolate}
.verdict{margin:0 0 1.25rem;padding:.8rem 1rem;border:1px solid var(--line);border-radius:8px;
background:#f7f8fa;break-inside:avoid}
.verdict dl{margin:.3rem 0 0}
.answer{display:flex;flex-wrap:wrap;gap:0 1rem;padding:.2rem 0 .2rem .5rem;
border-left:4px solid transparent}
.answer dt{flex:0 0 10rem;color:var(--muted)}
.answer dd{flex:1 1 16rem;min-width:0;margin:0}
.answer .level{margin-right:.3rem}
.row{display:flex;flex-wrap:wrap;align-items:baseline;gap:0 .5rem;margin:.6rem 0;
break-inside:avoid}
.row>.label{order:1;flex:1 1 12rem;min-width:0}
.row>.size{order:2;margin-left:auto}
.row>svg.bar{order:3;flex:0 0 100%}
.row>.figs{order:4;min-width:0}
.row.cat{margin:.15rem 0}
.size{text-align:right;font-variant-numeric:tabular-nums}
.head{display:flex;flex-wrap:wrap;gap:0 .5rem;align-items:baseline}
.name{font-weight:600;unicode-bidi:isolate}
.rank{color:var(--muted);font-variant-numeric:tabular-nums}
.figs{color:var(--muted);font-size:.9em}
.q{white-space:nowrap;font-variant-numeric:tabular-nums}
svg.bar{display:block;width:100%;height:14px;margin:.15rem 0}
svg.stack{display:block;width:100%;height:30px;margin:.2rem 0 .6rem}
.track{fill:var(--track)}
.fill{fill:var(--fill)}
.limit{stroke:var(--ink);stroke-width:2;stroke-dasharray:3 2}
.part.high{border-left:4px solid var(--high);padding-left:.5rem}
.part.high .name,.part.high .share{color:var(--high)}
.part.high .fill{fill:var(--high)}
.warn{color:var(--high)}
svg.swatch{width:.8em;height:.8em;vertical-align:-.05em;margin-right:.35em}
.c0{fill:#3f6fd1}.c1{fill:#1d9080}.c2{fill:#b87119}.c3{fill:#8e5cc7}.c4{fill:#d04f7c}
.c5{fill:#519028}.c6{fill:#758196}
.card{border:1px solid var(--line);border-left:6px solid var(--muted);border-radius:6px;
padding:.6rem .8rem;margin:.6rem 0;break-inside:avoid;background:#f7f8fa}
.card p{margin:.3rem 0}
.level{display:inline-block;padding:0 .5rem;border-radius:999px;color:#fff;background:var(--muted);
font-size:.85em;font-weight:600}
.level-safe{border-left-color:var(--safe);background:#eef7ee}
.level-safe .level{background:var(--safe)}
.level-confirm{border-left-color:var(--confirm);background:#fdf5e8}
.level-confirm .level{background:var(--confirm)}
.level-deny{border-left-color:var(--deny);background:#fcecec}
.level-deny .level{background:var(--deny)}
.evidence{font-size:.9em;color:var(--muted)}
footer{margin-top:2rem;padding-top:.5rem;border-top:2px solid var(--line);font-size:.9em}
@media (max-width:40rem){body{padding:.7rem;font-size:14px}h1{font-size:1.25rem}
.verdict{padding:.6rem .7rem}}
@media print{body{max-width:none;padding:0;font-size:10.5pt}h2{break-after:avoid}
.card,.row{break-inside:avoid}}
)CSS";

// Added to the style only for a document with a tree, so that the page of a
// document without one stays as it was. Directories darken with depth;
// large files stand out in a colour of their own.
constexpr std::string_view kTreeStyle = R"CSS(
ul.tree{margin:.2rem 0 .8rem;padding-left:0;list-style:none}
ul.tree ul{margin:0;padding-left:1.1rem;list-style:none;border-left:1px solid var(--line)}
ul.tree li{margin:.1rem 0}
.note{color:var(--muted);font-size:.9em;margin:.2rem 0 .5rem}
svg.treemap{display:block;width:100%;max-width:44rem;height:auto;margin:.4rem 0;font-size:11px}
svg.treemap rect{stroke:#fff;stroke-width:1}
svg.treemap text{fill:var(--ink);pointer-events:none;unicode-bidi:isolate}
svg.treemap tspan{unicode-bidi:isolate}
.tm-d0{fill:#eef2fa}.tm-d1{fill:#d3dff5}.tm-d2{fill:#b8cbef}.tm-d3{fill:#9db7e9}
.tm-d4{fill:#82a3e3}.tm-d5{fill:#6a91dd}.tm-file{fill:#f3c892}
)CSS";

// Added only for a document with a tree. The treemap keeps its labels at
// their size: its picture is drawn no wider than 1.4 times its own units, in
// a font whose widths the fitting knows. In print no heading or note ends a
// page, and a root's list may run on to the next one.
constexpr std::string_view kTreemapStyle = R"CSS(svg.treemap{max-width:476px}
svg.treemap text{font-family:"DejaVu Sans Mono","Liberation Mono",ui-monospace,monospace}
@media print{h2,h3,h4,.note{break-after:avoid}.row.tree-root{break-inside:auto}
svg.treemap{break-inside:avoid}}
)CSS";

// The gap's section: one block per device, its parts as a plain list.
constexpr std::string_view kGapStyle = R"CSS(.gap-device{margin:.6rem 0 1rem;break-inside:avoid}
.gap-device h3{margin:.3rem 0}
.gap-device h4{font-size:.95rem;margin:.6rem 0 .2rem}
ul.gap-parts{margin:.2rem 0;padding-left:1.2rem}
)CSS";

// Added only for a document with an answer (a tree or gap_explained).
constexpr std::string_view kAnswerStyle = R"CSS(
ol.places,ul.steps,ul.advice{margin:.1rem 0;padding-left:1.2rem}
ol.places li,ul.steps li{margin:.05rem 0}
ul.advice{list-style:none;padding-left:0}
ul.advice li{border-left:6px solid var(--muted);padding:.3rem .6rem;margin:.4rem 0;
break-inside:avoid;background:#f7f8fa;border-radius:4px}
ul.advice li.level-safe{border-left-color:var(--safe)}
ul.advice li.level-confirm{border-left-color:var(--confirm)}
ul.advice code{font-family:ui-monospace,"DejaVu Sans Mono",monospace;font-size:.9em;
white-space:pre-wrap;word-break:break-all}
.verdict h2{font-size:.95rem;margin:.3rem 0 0;padding:0;border:0;color:var(--muted)}
@media (max-width:40rem){.answer dt{flex-basis:100%;font-size:.85em}
ol.places,ul.steps{font-size:.9em;padding-left:1rem;line-height:1.3}}
)CSS";

// Words of the page that the text report has no need for, and the
// punctuation of the sentences the page adds: ASCII in English, full-width
// in Chinese.
struct PageWords {
  std::string_view html_lang;
  std::string_view comma;
  std::string_view colon;
  std::string_view open;
  std::string_view close;
};

PageWords page_words(ReportLanguage language) {
  return language == ReportLanguage::english ? PageWords{"en", ", ", ": ", " (", ")"}
                                             : PageWords{"zh-CN", "，", "：", "（", "）"};
}

class Page {
 public:
  explicit Page(const ReportContent& content)
      : m_content(content), m_words(page_words(content.language)) {}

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
    raw(m_words.html_lang);
    raw("\">\n<head>\n<meta charset=\"utf-8\">\n");
    raw("<meta http-equiv=\"Content-Security-Policy\" content=\"");
    raw(kContentSecurityPolicy);
    raw("\">\n<meta name=\"referrer\" content=\"no-referrer\">\n");
    raw("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
    text(m_content.title);
    raw("</title>\n<style>");
    raw(kStyle);
    if (m_content.tree || m_content.gap) {
      raw(kTreeStyle);
    }
    if (m_content.tree) {
      raw(kTreemapStyle);
    }
    if (m_content.gap) {
      raw(kGapStyle);
    }
    if (m_content.answer) {
      raw(kAnswerStyle);
    }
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
      text(m_words.comma);
      text(labels.available);
      raw(" ");
      quantity(partition->available);
      if (m_content.answer && !m_content.answer->fullest_reserved.empty()) {
        text(m_words.comma);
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
      text(m_words.open);
      text(category.physical_share);
      raw("%");
      text(m_words.close);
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
      text(m_words.colon);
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
    text(m_words.colon);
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
          text(m_words.open);
          text(place.partition_share);
          raw("%");
          text(m_words.close);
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
        text(m_words.comma);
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
        text(m_words.colon);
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
  PageWords m_words;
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
