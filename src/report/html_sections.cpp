/*
 * Turns the report content into the sections of the page, each helper appending to the same
 * HtmlMarkup, so the calls in write_html_sections() fix the order on the page. Advice, tree, gap
 * and packages are optional and write nothing when the content lacks them. The others go through
 * section_start(), which draws the heading and, without rows, the placeholder. Report texts pass
 * through text() or quantity(), while raw() takes literals, numbers, class names and finished SVG;
 * a report text given to raw() would be read as markup.
 */
#include "report/html_sections.h"

#include <algorithm>
#include <cstdint>

#include "report/bar_scale.h"
#include "report/html_renderer.h"
#include "report/report_words.h"
#include "report/treemap_svg.h"

namespace koru {
namespace {

namespace words = report_words;

// What may safely be done, with what each item frees and the command.
void advice(HtmlMarkup& page, const ReportContent& content) {
  // Absent advice leaves not even a heading, while advice without rows still gets its title, note
  // and placeholder. section_start() has no place for the note, so this section is opened and
  // closed by hand.
  if (!content.advice) {
    return;
  }
  const AdviceSection& section = *content.advice;
  page.raw("<section id=\"advice\">\n<h2>");
  page.text(section.title);
  page.raw("</h2>\n<p class=\"note\">");
  page.text(section.note);
  page.raw("</p>\n");
  if (section.rows.empty()) {
    page.raw("<p class=\"placeholder\">");
    page.text(section.placeholder);
    page.raw("</p>\n</section>\n");
    return;
  }
  page.raw("<ul class=\"advice\">\n");
  for (const AdviceRow& row : section.rows) {
    page.raw("<li class=\"");
    page.raw(recommendation_level_class(row.level_key));
    page.raw("\">");
    page.advice_head(row);
    if (!row.age.empty()) {
      page.word(words::kComma);
      page.text(row.age);
    }
    page.raw("<br>");
    page.text(row.words);
    if (!row.subject.empty()) {
      page.raw("<span class=\"name\">");
      page.text(row.subject);
      page.raw("</span>");
    }
    if (!row.command.empty()) {
      page.raw("<br>");
      page.text(section.run_label);
      page.word(words::kColon);
      page.raw("<code>");
      page.text(row.command);
      page.raw("</code>");
    }
    page.raw("</li>\n");
  }
  page.raw("</ul>\n</section>\n");
}

// Rows are laid out as a name on the left with its size right-aligned on
// the same line, the bar under them and the other figures under the bar.
// The markup keeps the order of the text report's line; the style places
// the parts.
void partitions(HtmlMarkup& page, const ReportContent& content) {
  // When section_start() returns false it has already closed the section; going on would add a
  // second closing tag.
  if (!page.section_start("partitions", content.partitions)) {
    return;
  }
  const RowLabels& labels = content.labels;
  for (const PartitionRow& row : content.partitions.rows) {
    page.raw(row.usage_is_high ? "<div class=\"row part high\">\n" : "<div class=\"row part\">\n");
    page.raw("<div class=\"label\">");
    if (row.usage_is_high) {
      // The sign is an entity, which text() would escape and show as plain characters. Screen
      // readers skip it through aria-hidden.
      page.raw("<span class=\"warn\" aria-hidden=\"true\">&#9888;</span> ");
    }
    page.raw("<span class=\"name mono\">");
    page.text(row.mount);
    page.raw("</span> <span class=\"figs\">(<bdi>");
    page.text(row.fstype);
    page.raw("</bdi>, <bdi>");
    page.text(row.device);
    page.raw("</bdi>)</span></div>\n<div class=\"size\">");
    page.text(labels.used);
    page.raw(" ");
    page.quantity(row.used);
    page.raw(" / ");
    page.quantity(row.total);
    page.raw(" (<span class=\"share\">");
    page.text(row.used_share);
    page.raw("%</span>)</div>\n");
    // No colour class is passed, which leaves the colour to the style and its own rule for a high
    // row. The last argument sets the dashed mark at this row's critical ratio: 0.9 puts it at
    // nine tenths of the bar.
    page.bar(row.used.bytes, row.total.bytes, "",
             page.exact(labels.used, row.used.bytes) + " / " + page.exact("", row.total.bytes),
             &row.critical_ratio);
    page.raw("<div class=\"figs\">");
    page.text(labels.available);
    page.raw(" ");
    page.quantity(row.available);
    page.raw("</div>\n</div>\n");
  }
  page.raw("</section>\n");
}

// Shows the same rows twice: as segments of one stacked bar scaled to categories_physical_total,
// then as lines with physical size, share and logical size. Segment and square take their colour
// from the same category, which ties each line to its segment.
void categories(HtmlMarkup& page, const ReportContent& content) {
  if (!page.section_start("categories", content.categories)) {
    return;
  }
  const std::uint64_t whole = content.categories_physical_total;
  // One stacked bar of the physical bytes, each category placed after the
  // ones before it.
  page.raw("<svg class=\"stack\" width=\"100%\" height=\"30\" aria-hidden=\"true\">");
  // Later SVG shapes paint over earlier ones, so the track comes first and stays visible where no
  // segment covers it.
  page.raw("<rect class=\"track\" width=\"100%\" height=\"100%\"/>");
  std::uint64_t before = 0;
  for (const CategoryRow& row : content.categories.rows) {
    page.raw("<rect class=\"");
    page.raw(category_class(row.category));
    page.raw("\" x=\"");
    page.raw(bar_percent(before, whole));
    page.raw("\" width=\"");
    page.raw(bar_percent(row.physical.bytes, whole));
    page.raw("\" height=\"100%\"><title>");
    page.text(row.label + "(" + row.key +
              "): " + page.exact(content.labels.physical, row.physical.bytes) + " (" +
              row.physical_share + "%)");
    page.raw("</title></rect>");
    // At most the room left is added, so the offset never passes whole and the unsigned
    // subtraction cannot wrap. With whole 100 and rows of 60, 30 and 20, the segments start at 0,
    // 60 and 90, and before ends at 100, not 110.
    before += std::min(row.physical.bytes, whole - before);
  }
  page.raw("</svg>\n");
  for (const CategoryRow& row : content.categories.rows) {
    page.raw("<div class=\"row cat\"><div class=\"label\">");
    page.swatch(row.category);
    page.raw("<b>");
    page.text(row.label);
    page.raw("</b>(");
    page.text(row.key);
    page.raw("):</div> <div class=\"size\">");
    page.quantity(row.physical);
    page.raw(" (");
    page.text(row.physical_share);
    page.raw("%), ");
    page.text(content.labels.logical);
    page.raw(" ");
    page.quantity(row.logical);
    page.raw("</div></div>\n");
  }
  page.raw("</section>\n");
}

// The physical size stands on the path's line although the text report
// gives it after the category and mount.
void directories(HtmlMarkup& page, const ReportContent& content, std::string_view id,
                 const ReportSection<DirectoryRow>& section) {
  if (!page.section_start(id, section)) {
    return;
  }
  const RowLabels& labels = content.labels;
  // Bars are measured against the largest row of this list, not against a partition: with rows of
  // 200 and 50 bytes the second is filled to a quarter. The search makes no assumption about row
  // order, and the two directory lists each get their own scale.
  std::uint64_t largest = 0;
  for (const DirectoryRow& row : section.rows) {
    largest = std::max(largest, row.physical.bytes);
  }
  for (const DirectoryRow& row : section.rows) {
    page.raw("<div class=\"row dir\">\n<div class=\"label\"><span class=\"rank\">#");
    page.raw(std::to_string(row.number));
    page.raw("</span> <span class=\"path\">");
    page.text(row.path);
    page.raw("</span></div>\n");
    page.bar(row.physical.bytes, largest, category_class(row.category),
             page.exact(labels.physical, row.physical.bytes));
    page.raw("<div class=\"figs\">");
    page.text(labels.category);
    page.raw(" ");
    page.text(row.category_text);
    page.raw(" | ");
    page.text(labels.mount);
    page.raw(" <span class=\"mono\">");
    page.text(row.mount);
    // The style gives .size order 2 and .figs order 4, so this block is drawn up beside the path.
    // The two .figs blocks then follow each other, and the bar character that opens the second one
    // separates them.
    page.raw("</span></div>\n<div class=\"size\">");
    page.text(labels.physical);
    page.raw(" ");
    page.quantity(row.physical);
    page.raw("</div>\n<div class=\"figs\">| ");
    page.text(labels.logical);
    page.raw(" ");
    page.quantity(row.logical);
    page.raw("</div>\n</div>\n");
  }
  page.raw("</section>\n");
}

// One entry of the tree list, its children nested below it; with
// `by_name`, an entry shows its name and its full path on hover.
void tree_item(HtmlMarkup& page, const TreeRow& row, bool by_name) {
  if (by_name) {
    page.raw("<li><span class=\"path\" title=\"");
    // The path fills a quoted attribute here, so text() must escape double quotes as well, or a
    // path holding one would end the title early.
    page.text(row.path);
    page.raw("\">");
    page.text(row.name);
  } else {
    page.raw("<li><span class=\"path\">");
    page.text(row.path);
  }
  page.raw("</span> <span class=\"figs\">");
  page.quantity(row.physical);
  page.raw(" (");
  page.text(row.root_share);
  page.raw("%)");
  if (row.is_directory) {
    page.raw(", ");
    page.text(row.files_text);
  }
  page.raw("</span>");
  // A leaf gets no empty nested list. Children are written inside the still open item with the
  // same by_name, so one tree shows names or full paths alike at every depth.
  if (!row.children.empty()) {
    page.raw("\n<ul>\n");
    for (const TreeRow& child : row.children) {
      tree_item(page, child, by_name);
    }
    page.raw("</ul>");
  }
  page.raw("</li>\n");
}

// Per device: its parts, the reserved room, then the places outside the
// roots as a tree, the hidden mount points and the held deleted files.
void gap(HtmlMarkup& page, const ReportContent& content) {
  if (!content.gap) {
    return;
  }
  const GapSection& section = *content.gap;
  page.raw("<section id=\"gap\">\n<h2>");
  page.text(section.title);
  page.raw("</h2>\n");
  // No return here: without devices the loop does nothing, and the closing tag at the end serves
  // both cases.
  if (section.devices.empty()) {
    page.raw("<p class=\"placeholder\">");
    page.text(section.placeholder);
    page.raw("</p>\n");
  }
  for (const GapDevice& device : section.devices) {
    page.raw("<div class=\"gap-device\">\n<h3>");
    page.text(device.heading);
    page.raw("</h3>\n<ul class=\"gap-parts\">\n");
    for (const GapPartRow& part : device.parts) {
      page.raw("<li><span class=\"name\">");
      page.text(part.label);
      page.raw("</span> <span class=\"figs\">");
      // A part with a note shows the note in place of its quantity and share, never both.
      if (part.note.empty()) {
        page.quantity(part.bytes);
        page.raw(" (");
        page.text(part.used_share);
        page.raw("%)");
      } else {
        page.text(part.note);
      }
      page.raw("</span></li>\n");
    }
    page.raw("</ul>\n<p class=\"note\">");
    page.text(device.reserved);
    page.raw("</p>\n");
    // This list and the two after it bring their title along only when they have rows, so no
    // heading stands above an empty list.
    if (!device.places.empty()) {
      page.raw("<h4>");
      page.text(device.places_title);
      page.raw("</h4>\n<ul class=\"tree\">\n");
      for (const TreeRow& place : device.places) {
        tree_item(page, place, false);
      }
      page.raw("</ul>\n");
    }
    if (!device.hidden.empty()) {
      page.raw("<h4>");
      page.text(device.hidden_title);
      page.raw("</h4>\n<ul class=\"tree\">\n");
      for (const GapHiddenRow& row : device.hidden) {
        page.raw("<li><span class=\"path\">");
        page.text(row.path);
        page.raw("</span> <span class=\"figs\">");
        page.quantity(row.physical);
        page.raw(", ");
        page.text(row.files_text);
        page.raw("</span></li>\n");
      }
      page.raw("</ul>\n");
    }
    if (!device.open.empty()) {
      page.raw("<h4>");
      page.text(device.open_title);
      page.raw("</h4>\n<ul class=\"tree\">\n");
      for (const GapOpenRow& row : device.open) {
        page.raw("<li><span class=\"path\">");
        page.text(row.path);
        page.raw("</span> <span class=\"figs\">");
        page.quantity(row.physical);
        page.raw(", ");
        page.text(row.held_by);
        page.raw("; ");
        page.text(row.frees);
        page.raw("</span></li>\n");
      }
      page.raw("</ul>\n");
    }
    page.raw("</div>\n");
  }
  page.raw("</section>\n");
}

// One treemap of the roots that hold bytes, then each root's entries as a list.
void tree(HtmlMarkup& page, const ReportContent& content) {
  if (!content.tree) {
    return;
  }
  const TreeSection& section = *content.tree;
  page.raw("<section id=\"tree\">\n<h2>");
  page.text(section.title);
  page.raw("</h2>\n<p class=\"note\">");
  page.text(section.note);
  page.raw("</p>\n");
  // Only when both kinds of root are missing is there nothing to show. With just empty roots, the
  // treemap and the lists are skipped and the note at the end stands alone.
  if (section.roots.empty() && section.empty_roots.empty()) {
    page.raw("<p class=\"placeholder\">");
    page.text(section.placeholder);
    page.raw("</p>\n");
  }
  // One treemap of every root, so that each takes its share of the space.
  if (!section.roots.empty()) {
    // The treemap arrives as finished SVG, so it must not pass through text().
    page.raw(render_treemap_svg(section.roots, section.title, content.language));
  }
  for (const TreeRow& root : section.roots) {
    page.raw("<div class=\"row tree-root\">\n");
    page.raw("<ul class=\"tree\">\n");
    tree_item(page, root, true);
    page.raw("</ul>\n</div>\n");
  }
  if (!section.empty_roots.empty()) {
    std::string paths;
    for (const std::string& path : section.empty_roots) {
      // The separator depends on paths as it was before this entry, so it has to be added first:
      // /a and /b give "/a, /b" with no leading comma.
      paths += paths.empty() ? "" : ", ";
      paths += path;
    }
    page.raw("<p class=\"note\" title=\"");
    page.text(paths);
    page.raw("\">");
    page.text(section.empty_roots_text);
    page.raw("</p>\n");
  }
  page.raw("</section>\n");
}

// Writes the prepared lines, then a ranked row with a bar for each top package. There is no
// placeholder: without top packages the section ends after the lines.
void packages(HtmlMarkup& page, const ReportContent& content) {
  if (!content.packages) {
    return;
  }
  const PackageSection& section = *content.packages;
  page.raw("<section id=\"packages\">\n<h2>");
  page.text(section.title);
  page.raw("</h2>\n<ul class=\"lines\">\n");
  for (const std::string& line : section.body.lines) {
    page.raw("<li>");
    page.text(line);
    page.raw("</li>\n");
  }
  page.raw("</ul>\n");
  const std::vector<DebPackageRow>& rows = section.body.top_packages;
  // The rows come largest first.
  const std::uint64_t largest = rows.empty() ? 0 : rows.front().bytes;
  // The first row fills its bar and the others are measured against it, so another row order would
  // need a search for the maximum as in directories(). Without rows, largest is 0 and goes unused.
  for (const DebPackageRow& row : rows) {
    page.raw("<div class=\"row pkg\">\n<div class=\"label\"><span class=\"rank\">#");
    page.raw(std::to_string(row.rank));
    page.raw("</span> <span class=\"name\">");
    page.text(row.name);
    page.raw("</span></div>\n<div class=\"size\">");
    page.quantity(ByteQuantity{row.bytes, row.size});
    page.raw(" (");
    page.text(row.share);
    page.raw("%)</div>\n");
    page.bar(row.bytes, largest, "c1", page.exact(content.labels.logical, row.bytes));
    page.raw("</div>\n");
  }
  page.raw("</section>\n");
}

// Writes one card per recommendation. level_key picks the colour class while level is the word
// shown, so the wording can change without touching the style.
void recommendations(HtmlMarkup& page, const ReportContent& content) {
  if (!page.section_start("recommendations", content.recommendations)) {
    return;
  }
  for (const RecommendationRow& row : content.recommendations.rows) {
    page.raw("<article class=\"card ");
    page.raw(recommendation_level_class(row.level_key));
    page.raw("\">\n<div class=\"head\"><span class=\"level\">");
    page.text(row.level);
    page.raw("</span> <h3>");
    page.text(row.title);
    page.raw("</h3></div>\n<p>");
    page.text(row.message);
    page.raw("</p>\n");
    if (!row.evidence.empty()) {
      page.raw("<p class=\"evidence\">");
      page.text(content.labels.evidence);
      page.raw(": ");
      bool first = true;
      for (const EvidenceItem& item : row.evidence) {
        // The comma goes before each item but the first, so one item gives none and three give
        // two.
        if (!first) {
          page.raw(", ");
        }
        first = false;
        page.raw("<span class=\"mono\">");
        page.text(item.key);
        page.raw("=");
        // A byte count reads as a quantity, its exact count on hover.
        if (item.bytes) {
          page.quantity(*item.bytes);
        } else {
          page.text(item.value);
        }
        page.raw("</span>");
      }
      page.raw("</p>\n");
    }
    page.raw("</article>\n");
  }
  page.raw("</section>\n");
}

}  // namespace

void write_html_sections(HtmlMarkup& page, const ReportContent& content) {
  advice(page, content);
  partitions(page, content);
  categories(page, content);
  directories(page, content, "top-dirs", content.top_dirs);
  directories(page, content, "other-top-dirs", content.other_top_dirs);
  tree(page, content);
  gap(page, content);
  packages(page, content);
  recommendations(page, content);
}

}  // namespace koru
