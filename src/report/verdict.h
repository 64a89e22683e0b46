#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "report/report_content.h"

namespace koru {

// One line of the verdict: what it answers, and the row of the report that
// answers it (an index into that section's rows), or the section's
// placeholder when the section has no rows.
struct VerdictLine {
  std::string label;
  std::optional<std::size_t> row;
  std::string placeholder;
};

// The answer a report opens with: which partition is fullest, what holds the
// most space, and what to do first. Every figure stays in its row of the
// report content; the verdict only points at rows.
struct Verdict {
  // The partition with the largest used share of its total.
  VerdictLine fullest_partition;
  // The category with the most physical bytes.
  VerdictLine largest_category;
  // The directory with the most physical bytes, of the top dirs and the other
  // top dirs; `in_other_top_dirs` tells which list `row` is in.
  VerdictLine largest_directory;
  bool in_other_top_dirs = false;
  // The recommendation of the most urgent level, deny before confirm before
  // safe before any other text; the first in document order among equals.
  // When the content has an answer (a tree or gap_explained), deny items,
  // which forbid rather than ask for an action, are passed over.
  VerdictLine most_urgent;
};

// The verdict of `content`, its labels in the content's language. Ties go to
// the row that comes first.
Verdict build_verdict(const ReportContent& content);

// The urgency of a recommendation `level` as the document writes it: 3 for
// deny, 2 for confirm, 1 for safe, 0 for any other text.
int recommendation_urgency(std::string_view level);

}  // namespace koru
