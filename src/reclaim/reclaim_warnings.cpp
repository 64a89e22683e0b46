/*
 * Turns a finished reclaim result into warning text without changing it. Gaps in the unit walks
 * come first, then units that were left out, then gaps in the repository's walk, and last the
 * reason use is unknown.
 */
#include "reclaim/reclaim_warnings.h"

#include "reclaim/escaped_text.h"

namespace koru {
namespace {

void append_gaps(std::string& out, const std::string& path, const WalkGaps& gaps) {
  if (!gaps.incomplete()) {
    return;
  }
  out += "Warning: ";
  out += escaped_text(path);
  out += ": ";
  out += std::to_string(gaps.skipped);
  // One skipped entry is named outright; with 3, the line gives the count and only the first path
  // and error, because the walk keeps details of the first alone.
  out += gaps.skipped == 1 ? " entry could not be read and is not counted: "
                           : " entries could not be read and are not counted; the first: ";
  out += escaped_text(gaps.first_skipped_path);
  out += ": ";
  out += gaps.first_skipped_error;
  out += '\n';
}

}  // namespace

std::string reclaim_warnings(const ReclaimResult& result) {
  std::string out;
  for (const ReclaimUnit& unit : result.units) {
    append_gaps(out, unit.path, unit.gaps);
  }
  for (const LeftOutUnit& unit : result.left_out) {
    out += "Warning: ";
    out += escaped_text(unit.path);
    out += unit.reason == LeftOutReason::changed
               ? ": changed while it was being read; left out\n"
               : ": disappeared while it was being read; left out\n";
  }
  if (result.repository) {
    append_gaps(out, result.repository->path, result.repository->gaps);
  }
  if (!result.use_unknown.empty()) {
    out += "Warning: it is unknown which units are in use (";
    out += result.use_unknown;
    out += "), so no total is given\n";
  }
  return out;
}

}  // namespace koru
