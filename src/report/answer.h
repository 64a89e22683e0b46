#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/scan_result.h"
#include "report/report_language.h"

namespace koru {

struct ByteQuantity;
struct PartitionRow;

// One of the largest places, with its share of the partition it is on.
struct AnswerPlace {
  std::string path;
  bool is_directory = true;
  std::uint64_t bytes = 0;
  std::string bytes_text;
  std::string partition_share;  // one decimal, no "%"; empty when no partition holds it
};

// One item of the advice, in the report language.
struct AdviceRow {
  std::string level_key;  // "safe" or "confirm"
  std::string level;
  std::string place;
  std::uint64_t bytes = 0;
  std::string frees;    // "frees 1.00 GiB"
  std::string age;      // "last changed 40 days ago", or empty
  std::string words;    // what to do, one sentence
  std::string subject;  // a name from the document that ends the sentence, or empty
  std::string command;
};

// The section that says, first, where the space went and what may go.
struct AnswerSection {
  std::string title;
  std::string fullest_label;
  std::string fullest_mount;     // empty without partitions
  std::string fullest_figures;   // used share and available
  std::string fullest_reserved;  // the reserved room, when the document has it
  std::string places_title;
  std::vector<AnswerPlace> places;
  std::string steps_title;
  std::vector<AdviceRow> first_steps;  // at most two
  std::string nothing;                 // shown for an empty list
};

// The section "what may safely be done".
struct AdviceSection {
  std::string title;
  std::string note;  // how the bytes are counted
  std::string placeholder;
  std::string run_label;
  std::vector<AdviceRow> rows;
};

// `path` as shown to a person: each component that names a deployment (64
// hexadecimal digits, a dot and a serial) shortened to its first 12 digits
// and its serial. The document keeps the full name.
std::string shown_deployment_path(std::string_view path);

// Places listed by the answer at most.
inline constexpr std::size_t kAnswerPlaces = 7;

// Advice items repeated in the answer.
inline constexpr std::size_t kAnswerSteps = 2;

// A directory is left out of the answer's places when one entry directly in
// it holds at least this share of its bytes: that entry says more.
inline constexpr double kExplainedShare = 0.9;

// The answer's largest places in `result`: directories and large files of
// the tree and of the gap's places, held deleted files and hidden mount
// points, largest first, then by path.
std::vector<AnswerPlace> answer_places(const ScanResult& result,
                                       const std::vector<PartitionRow>& partitions);

// The advice section of `result` in `language`; nothing without a tree or gap_explained.
std::optional<AdviceSection> build_advice_section(const ScanResult& result,
                                                  ReportLanguage language);

// The answer of `result` in `language` from its partition rows and advice;
// nothing without a tree or gap_explained.
std::optional<AnswerSection> build_answer_section(const ScanResult& result, ReportLanguage language,
                                                  const std::vector<PartitionRow>& partitions,
                                                  const std::optional<AdviceSection>& advice);

}  // namespace koru
