/*
 * Writes the page header as a list of short answers: the fullest partition, the largest places and
 * first steps when the content has an answer, the largest category, the largest directory and the
 * most urgent recommendation. build_verdict() supplies row positions, not rows, so each must be
 * looked up in the same content it was built from. answer_start() opens every entry that comes
 * from a VerdictLine, and the caller fills and closes it only when a row exists.
 */
#include "report/html_verdict.h"

#include "report/html_renderer.h"
#include "report/report_words.h"
#include "report/verdict.h"

namespace koru {
namespace {

namespace words = report_words;

// Opens one answer of the verdict with its label; a line without a row
// shows the placeholder, closes the answer and returns false.
bool answer_start(HtmlMarkup& page, const VerdictLine& line, std::string_view classes) {
  page.raw("<div class=\"answer");
  if (!classes.empty()) {
    page.raw(" ");
    page.raw(classes);
  }
  page.raw("\"><dt>");
  page.text(line.label);
  page.raw("</dt><dd>");
  // On true the answer stays open, and the caller has to write the closing dd and div tags; on
  // false they are written here.
  if (line.row) {
    return true;
  }
  page.raw("<span class=\"placeholder\">");
  page.text(line.placeholder);
  page.raw("</span></dd></div>\n");
  return false;
}

// The largest places and the first two items of the advice, as the text
// report's answer lists them.
void answer_lines(HtmlMarkup& page, const AnswerSection& answer) {
  page.raw("<div class=\"answer\"><dt>");
  page.text(answer.places_title);
  page.raw("</dt><dd>");
  // No early return: the steps below must be written even when there are no places. Both answers
  // use the same text for an empty list.
  if (answer.places.empty()) {
    page.raw("<span class=\"placeholder\">");
    page.text(answer.nothing);
    page.raw("</span>");
  } else {
    page.raw("<ol class=\"places\">");
    for (const AnswerPlace& place : answer.places) {
      page.raw("<li><span class=\"path\">");
      page.text(place.path);
      page.raw("</span> ");
      page.quantity(ByteQuantity{place.bytes, place.bytes_text});
      // Without a share the parentheses and the percent sign go too, so a place never ends in an
      // empty "(%)".
      if (!place.partition_share.empty()) {
        page.word(words::kOpenParen);
        page.text(place.partition_share);
        page.raw("%");
        page.word(words::kCloseParen);
      }
      page.raw("</li>");
    }
    page.raw("</ol>");
  }
  page.raw("</dd></div>\n<div class=\"answer\"><dt>");
  page.text(answer.steps_title);
  page.raw("</dt><dd>");
  if (answer.first_steps.empty()) {
    page.raw("<span class=\"placeholder\">");
    page.text(answer.nothing);
    page.raw("</span>");
  } else {
    page.raw("<ul class=\"steps\">");
    for (const AdviceRow& row : answer.first_steps) {
      page.raw("<li class=\"");
      page.raw(recommendation_level_class(row.level_key));
      page.raw("\">");
      page.advice_head(row);
      page.raw("</li>");
    }
    page.raw("</ul>");
  }
  page.raw("</dd></div>\n");
}

}  // namespace

// The page opens with the answer: the fullest partition, what holds the
// most space, and what to do first. Scan facts go to the footer.
void write_html_verdict(HtmlMarkup& page, const ReportContent& content) {
  const Verdict v = build_verdict(content);
  const RowLabels& labels = content.labels;
  page.raw("<header id=\"verdict\" class=\"verdict\">\n<h1>");
  page.text(content.title);
  page.raw("</h1>\n");
  if (content.answer) {
    page.raw("<h2>");
    page.text(content.answer->title);
    page.raw("</h2>\n");
  }
  page.raw("<dl>\n");

  // The row is resolved before the answer opens, because its high usage decides the class in the
  // opening tag. answer_start() returns true only when the row is set, so partition is not null
  // inside the block.
  const PartitionRow* partition =
      v.fullest_partition.row ? &content.partitions.rows[*v.fullest_partition.row] : nullptr;
  if (answer_start(page, v.fullest_partition,
                   partition != nullptr && partition->usage_is_high ? "part high" : "part")) {
    if (partition->usage_is_high) {
      page.raw("<span class=\"warn\" aria-hidden=\"true\">&#9888;</span> ");
    }
    page.raw("<span class=\"name mono\">");
    page.text(partition->mount);
    page.raw("</span> ");
    page.text(labels.used);
    page.raw(" <span class=\"share\">");
    page.text(partition->used_share);
    page.raw("%</span>");
    page.word(words::kComma);
    page.text(labels.available);
    page.raw(" ");
    page.quantity(partition->available);
    if (content.answer && !content.answer->fullest_reserved.empty()) {
      page.word(words::kComma);
      page.text(content.answer->fullest_reserved);
    }
    page.raw("</dd></div>\n");
  }

  if (content.answer) {
    answer_lines(page, *content.answer);
  }

  if (answer_start(page, v.largest_category, "")) {
    const CategoryRow& category = content.categories.rows[*v.largest_category.row];
    page.swatch(category.category);
    page.raw("<b>");
    page.text(category.label);
    page.raw("</b>(");
    page.text(category.key);
    page.raw(") ");
    page.quantity(category.physical);
    page.word(words::kOpenParen);
    page.text(category.physical_share);
    page.raw("%");
    page.word(words::kCloseParen);
    page.raw("</dd></div>\n");
  }

  if (answer_start(page, v.largest_directory, "")) {
    // The index counts within one of two lists, and the flag says which: row 0 with
    // in_other_top_dirs set is the first entry of other_top_dirs. Used on the wrong list, it would
    // name another directory or run past the end.
    const ReportSection<DirectoryRow>& list =
        v.in_other_top_dirs ? content.other_top_dirs : content.top_dirs;
    const DirectoryRow& directory = list.rows[*v.largest_directory.row];
    page.raw("<span class=\"path\">");
    page.text(directory.path);
    page.raw("</span> ");
    page.quantity(directory.physical);
    page.raw("</dd></div>\n");
  }

  // The level sets the class of the opening tag, so this row is looked up first as well. Without a
  // recommendation the class is empty and answer_start() adds none.
  const RecommendationRow* urgent =
      v.most_urgent.row ? &content.recommendations.rows[*v.most_urgent.row] : nullptr;
  if (answer_start(page, v.most_urgent,
                   urgent != nullptr ? recommendation_level_class(urgent->level_key) : "")) {
    page.raw("<span class=\"level\">");
    page.text(urgent->level);
    page.raw("</span> <b>");
    page.text(urgent->title);
    page.raw("</b>");
    page.word(words::kColon);
    page.text(urgent->message);
    page.raw("</dd></div>\n");
  }
  page.raw("</dl>\n</header>\n");
}

}  // namespace koru
