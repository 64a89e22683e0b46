/*
 * Chooses the row that answers each line of the verdict. build_verdict runs one search,
 * first_largest, over the sections of the content with a different key for each, and stores the
 * index found next to the section's placeholder. Two lines need more than that: the directory line
 * compares the winners of two lists, and the recommendation line first turns level texts into
 * numbers.
 */
#include "report/verdict.h"

#include "report/quantity.h"
#include "report/report_words.h"

namespace koru {
namespace {

namespace words = report_words;

// The index of the first row whose `key` is largest, or none for no rows.
template <typename Row, typename Key>
std::optional<std::size_t> first_largest(const std::vector<Row>& rows, Key key) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The strict comparison keeps the earlier row on a tie: keys 5, 9, 9 give index 1.
    if (!best || key(rows[i]) > key(rows[*best])) {
      best = i;
    }
  }
  return best;
}

}  // namespace

// The match is exact, case included, so "Deny" ranks 0. No result is negative, which lets
// build_verdict use -1 as a rank below them all.
int recommendation_urgency(std::string_view level) {
  if (level == "deny") {
    return 3;
  }
  if (level == "confirm") {
    return 2;
  }
  if (level == "safe") {
    return 1;
  }
  return 0;
}

Verdict build_verdict(const ReportContent& content) {
  const ReportLanguage language = content.language;
  Verdict verdict;

  verdict.fullest_partition = {
      std::string(words::kFullestPartition.in(language)),
      first_largest(
          content.partitions.rows,
          [](const PartitionRow& row) { return share_percent(row.used.bytes, row.total.bytes); }),
      content.partitions.placeholder};

  verdict.largest_category = {
      std::string(words::kLargestCategory.in(language)),
      first_largest(content.categories.rows,
                    [](const CategoryRow& row) { return row.physical.bytes; }),
      content.categories.placeholder};

  const auto physical = [](const DirectoryRow& row) { return row.physical.bytes; };
  std::optional<std::size_t> directory = first_largest(content.top_dirs.rows, physical);
  const std::optional<std::size_t> other = first_largest(content.other_top_dirs.rows, physical);
  // A tie stays with the top dirs. The flag must change together with the index, because the index
  // alone does not tell which list it points into.
  if (other && (!directory || content.other_top_dirs.rows[*other].physical.bytes >
                                  content.top_dirs.rows[*directory].physical.bytes)) {
    directory = other;
    verdict.in_other_top_dirs = true;
  }
  verdict.largest_directory = {std::string(words::kLargestDirectory.in(language)), directory,
                               content.top_dirs.placeholder};

  // With a tree the page answers what to do; the standing prohibitions stay
  // in the list and out of the verdict, which shows what asks for an action.
  const bool actions_only = content.answer.has_value();
  // With an answer present, levels deny, confirm, safe rank -1, 2, 1 and the confirm row wins.
  verdict.most_urgent = {std::string(words::kMostUrgent.in(language)),
                         first_largest(content.recommendations.rows,
                                       [&](const RecommendationRow& row) {
                                         const int urgency = recommendation_urgency(row.level_key);
                                         return actions_only && row.level_key == "deny" ? -1
                                                                                        : urgency;
                                       }),
                         content.recommendations.placeholder};
  // If every row is a deny, all rank -1 and the search still returns the first, so the row is
  // cleared here.
  if (actions_only && verdict.most_urgent.row &&
      content.recommendations.rows[*verdict.most_urgent.row].level_key == "deny") {
    verdict.most_urgent.row.reset();
  }
  return verdict;
}

}  // namespace koru
