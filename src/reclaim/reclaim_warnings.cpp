/*
 * Derives warnings from a finished result, each a fixed code with an English message. The list is
 * built in one place and the text form only adds a prefix and a line end to each message, so it
 * cannot drift from the codes and messages that the JSON answer writes. Paths and details are
 * escaped as they are put into the messages.
 */
#include "reclaim/reclaim_warnings.h"

#include "reclaim/escaped_text.h"

namespace koru {
namespace {

// Adds at most one warning per walk, however many entries were skipped. Mount points that were not
// entered raise none.
void append_gaps(std::vector<ReclaimWarning>& out, const std::string& path, const WalkGaps& gaps) {
  if (!gaps.incomplete()) {
    return;
  }
  std::string message = escaped_text(path);
  message += ": ";
  message += std::to_string(gaps.skipped);
  // For 3 skipped entries under /a the message starts "/a: 3 entries could not be read and are not
  // counted; the first: ", followed by the path and its error. With 1 entry, "the first" is
  // dropped.
  message += gaps.skipped == 1 ? " entry could not be read and is not counted: "
                               : " entries could not be read and are not counted; the first: ";
  message += escaped_text(gaps.first_skipped_path);
  message += ": ";
  message += gaps.first_skipped_error;
  out.push_back(ReclaimWarning{"skipped_entries", std::move(message)});
}

// The message always starts with the path, and each problem adds its own ending. Only
// commit_unreadable uses the commit field.
ReclaimWarning label_warning(const LabelWarning& warning) {
  std::string message = escaped_text(warning.path);
  switch (warning.problem) {
    case LabelProblem::entry_unreadable:
      message += ": boot loader entry not read (";
      message += escaped_text(warning.detail);
      message += "); which deployment boots next is unknown";
      return ReclaimWarning{"boot_entry_unreadable", std::move(message)};
    case LabelProblem::entry_ignored:
      message += ": boot loader entry ignored: ";
      message += escaped_text(warning.detail);
      return ReclaimWarning{"boot_entry_ignored", std::move(message)};
    case LabelProblem::entry_unmatched:
      message += ": boot loader entry ignored: its ostree= argument ";
      message += escaped_text(warning.detail);
      message += " leads to no deployment";
      return ReclaimWarning{"boot_entry_unmatched", std::move(message)};
    case LabelProblem::commit_unreadable:
      message += ": the version of commit ";
      message += escaped_text(warning.commit);
      message += " cannot be read: ";
      message += escaped_text(warning.detail);
      return ReclaimWarning{"commit_unreadable", std::move(message)};
  }
  // Reached only by a value outside the enumeration; the warning then has an empty code and just
  // the path.
  return ReclaimWarning{"", std::move(message)};
}

}  // namespace

// The order is fixed: unit gaps in result order, units left out, repository gaps, label problems,
// and last the missing total.
std::vector<ReclaimWarning> reclaim_warning_list(const ReclaimResult& result) {
  std::vector<ReclaimWarning> out;
  for (const ReclaimUnit& unit : result.units) {
    append_gaps(out, unit.path, unit.gaps);
  }
  for (const LeftOutUnit& unit : result.left_out) {
    out.push_back(ReclaimWarning{
        "left_out",
        escaped_text(unit.path) + (unit.reason == LeftOutReason::changed
                                       ? ": changed while it was being read; left out"
                                       : ": disappeared while it was being read; left out")});
  }
  if (result.repository) {
    append_gaps(out, result.repository->path, result.repository->gaps);
  }
  for (const LabelWarning& warning : result.label_warnings) {
    out.push_back(label_warning(warning));
  }
  // run_reclaim withholds the total on this same text, so its results carry this warning exactly
  // when they have no total.
  if (!result.use_unknown.empty()) {
    out.push_back(ReclaimWarning{
        "in_use_unknown",
        "it is unknown which units are in use (" + result.use_unknown + "), so no total is given"});
  }
  return out;
}

// Without warnings the text is empty, with no heading or blank line.
std::string reclaim_warnings(const ReclaimResult& result) {
  std::string out;
  for (const ReclaimWarning& warning : reclaim_warning_list(result)) {
    out += "Warning: ";
    out += warning.message;
    out += '\n';
  }
  return out;
}

}  // namespace koru
