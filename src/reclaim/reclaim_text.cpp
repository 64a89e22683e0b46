/*
 * Renders a result as plain text by appending to a single string from top to bottom: headings and
 * definitions, units, units left out, the repository, the total and the closing advice. Fixed
 * wording comes from the kReclaimWords table in the requested language, so the code here decides
 * only which pieces appear and in what order. The helpers share the output string and add their
 * own separators and line ends, which makes the order of the calls the layout of the report.
 * Paths, versions and subjects are escaped before they are added.
 */
#include "reclaim/reclaim_text.h"

#include <string_view>

#include "reclaim/escaped_text.h"
#include "reclaim/reclaim_words.h"
#include "report/quantity.h"

namespace koru {
namespace {

// Mount points listed on a unit's line before the rest are only counted.
constexpr std::size_t kMountPointsShown = 5;

// The switch covers all four kinds. The return after it is reached only by a value outside the
// enumeration, and gives such a value the system deployment wording.
std::string_view kind_text(ReportLanguage language, UnitKind kind) {
  switch (kind) {
    case UnitKind::system_deployment:
      return kReclaimWords.system_deployment.in(language);
    case UnitKind::data_deployment:
      return kReclaimWords.data_deployment.in(language);
    case UnitKind::layer:
      return kReclaimWords.layer.in(language);
    case UnitKind::snapshot:
      return kReclaimWords.snapshot.in(language);
  }
  return kReclaimWords.system_deployment.in(language);
}

// `one` is a complete phrase with its number included, while `many_after` follows the digits. A
// count of 1 thus adds `one` alone, and counts of 0 and 3 add "0" or "3" and then `many_after`.
void append_count(std::string& out, std::uint64_t count, std::string_view one,
                  std::string_view many_after) {
  if (count == 1) {
    out += one;
  } else {
    out += std::to_string(count);
    out += many_after;
  }
}

// The lines under a unit or the repository that say what its walk left out.
void append_gaps(std::string& out, ReportLanguage language, const WalkGaps& gaps) {
  // Skipped entries and mount points are independent, so a walk may add both lines, one of them or
  // none.
  if (gaps.incomplete()) {
    out += kReclaimWords.skipped_before.in(language);
    out += std::to_string(gaps.skipped);
    // Only the words between the count and the first path change with the number. The path and
    // error shown belong to the first skipped entry, however many there were.
    out += (gaps.skipped == 1 ? kReclaimWords.skipped_one_middle : kReclaimWords.skipped_middle)
               .in(language);
    out += escaped_text(gaps.first_skipped_path);
    out += kReclaimWords.colon.in(language);
    out += gaps.first_skipped_error;
    out += '\n';
  }
  if (!gaps.mount_points.empty()) {
    out += kReclaimWords.mount_points_before.in(language);
    // With 7 mount points, 5 are listed and the rest is given as 2. With exactly 5, all are listed
    // and no remainder follows.
    const std::size_t shown = std::min(gaps.mount_points.size(), kMountPointsShown);
    for (std::size_t i = 0; i < shown; ++i) {
      if (i != 0) {
        out += kReclaimWords.separator.in(language);
      }
      out += escaped_text(gaps.mount_points[i]);
    }
    if (shown < gaps.mount_points.size()) {
      out += kReclaimWords.mount_points_more_before.in(language);
      out += std::to_string(gaps.mount_points.size() - shown);
      out += kReclaimWords.mount_points_more_after.in(language);
    }
    out += '\n';
  }
}

// Writes the unit's main line, with marks before the path and figures after it, and then the gap
// lines below.
void append_unit(std::string& out, ReportLanguage language, const ReclaimUnit& unit) {
  out += "- ";
  out += kind_text(language, unit.kind);
  // A unit that is not in use gets no mark, so a missing mark means the use was determined.
  if (unit.in_use == UseState::in_use) {
    out += kReclaimWords.in_use_mark.in(language);
  } else if (unit.in_use == UseState::unknown) {
    out += kReclaimWords.use_unknown_mark.in(language);
  }
  // These marks add up, since one deployment can be both booted and next to boot. For kinds other
  // than system deployments the flags are expected to keep their false defaults, so nothing is
  // added.
  const DeploymentInfo& deployment = unit.deployment;
  if (deployment.booted) {
    out += kReclaimWords.booted_mark.in(language);
  }
  if (deployment.next_boot) {
    out += kReclaimWords.next_boot_mark.in(language);
  }
  if (deployment.rollback) {
    out += kReclaimWords.rollback_mark.in(language);
  }
  if (deployment.role_unknown) {
    out += kReclaimWords.role_unknown_mark.in(language);
  }
  if (unit.backup) {
    out += kReclaimWords.backup_mark.in(language);
  }
  if (unit.pending_clean) {
    out += kReclaimWords.pending_clean_mark.in(language);
  }
  out += ' ';
  out += escaped_text(unit.path);
  // The version is preferred and the subject is only a fallback. An empty version counts as
  // missing, so a deployment with version "" and a subject shows the subject.
  if (deployment.version && !deployment.version->empty()) {
    out += kReclaimWords.version_before.in(language);
    out += escaped_text(*deployment.version);
    out += kReclaimWords.description_after.in(language);
  } else if (deployment.subject && !deployment.subject->empty()) {
    // Quotes inside the subject are escaped so that the quoted text ends
    // where the subject does.
    out += kReclaimWords.subject_before.in(language);
    // The quotes are handled after escaped_text has run, so the backslashes added here are not
    // escaped again. A subject of say "hi" comes out as say \"hi\".
    for (const char c : escaped_text(*deployment.subject)) {
      if (c == '"') {
        out += '\\';
      }
      out += c;
    }
    out += '"';
    out += kReclaimWords.description_after.in(language);
  }
  out += kReclaimWords.colon.in(language);
  out += kReclaimWords.exclusive.in(language);
  // The text shows physical bytes only; the logical counts are found in the JSON answer.
  out += format_bytes(unit.exclusive.physical);
  out += kReclaimWords.separator.in(language);
  out += kReclaimWords.referenced.in(language);
  out += format_bytes(unit.referenced.physical);
  out += kReclaimWords.separator.in(language);
  append_count(out, unit.files, kReclaimWords.one_file.in(language),
               kReclaimWords.files_after.in(language));
  out += kReclaimWords.separator.in(language);
  append_count(out, unit.directories, kReclaimWords.one_directory.in(language),
               kReclaimWords.directories_after.in(language));
  out += '\n';
  append_gaps(out, language, unit.gaps);
}

void append_total(std::string& out, ReportLanguage language, const ReclaimResult& result) {
  // A missing total is explained by the reason in use_unknown, and the notes about units left out
  // are skipped because they qualify a figure.
  if (!result.total) {
    out += kReclaimWords.no_total_before.in(language);
    out += result.use_unknown;
    out += kReclaimWords.no_total_after.in(language);
    return;
  }
  const ReclaimTotal& total = *result.total;
  // The opening and closing words are picked by the same flag, so an incomplete walk is worded as
  // a lower bound at both ends.
  out += (total.complete ? kReclaimWords.total : kReclaimWords.total_at_least).in(language);
  out += format_bytes(total.exclusive.physical);
  out +=
      (total.complete ? kReclaimWords.total_end : kReclaimWords.total_incomplete_end).in(language);
  // The two notes are independent, and both appear when different deployments were kept out for
  // different reasons.
  if (total.leaves_out_next_boot) {
    out += kReclaimWords.next_boot_left_out.in(language);
  }
  if (total.leaves_out_unknown_roles) {
    out += kReclaimWords.unknown_roles_left_out.in(language);
  }
}

}  // namespace

std::string render_reclaim_text(const ReclaimResult& result, ReportLanguage language) {
  std::string out;
  // The unit bases are configured apart from the sysroot, so units may exist without it. Units
  // left out count too: if one vanished during the run, the full report is still given so that it
  // is mentioned.
  if (!result.sysroot_found && result.units.empty() && result.left_out.empty()) {
    out += kReclaimWords.no_sysroot_before.in(language);
    out += escaped_text(result.sysroot);
    out += kReclaimWords.no_sysroot_after.in(language);
    return out;
  }
  out += kReclaimWords.title.in(language);
  out += kReclaimWords.exclusive_definition.in(language);
  out += kReclaimWords.referenced_definition.in(language);
  if (!result.sysroot_found) {
    out += kReclaimWords.no_sysroot_line_before.in(language);
    out += escaped_text(result.sysroot);
    out += kReclaimWords.no_sysroot_line_after.in(language);
  }
  // With both lists empty this point is reached only when the sysroot was found, as the other case
  // has returned above.
  if (result.units.empty() && result.left_out.empty()) {
    out += kReclaimWords.no_units.in(language);
  }
  for (const ReclaimUnit& unit : result.units) {
    append_unit(out, language, unit);
  }
  for (const LeftOutUnit& unit : result.left_out) {
    // One flag selects the words on both sides of the path, which keeps the two halves of the
    // sentence matched.
    const bool changed = unit.reason == LeftOutReason::changed;
    out += (changed ? kReclaimWords.changed_before : kReclaimWords.vanished_before).in(language);
    out += kind_text(language, unit.kind);
    out += ' ';
    out += escaped_text(unit.path);
    out += (changed ? kReclaimWords.changed_after : kReclaimWords.vanished_after).in(language);
  }
  // An absent repository adds no line at all, while the total below is written either way.
  if (result.repository) {
    out += kReclaimWords.repository.in(language);
    out += escaped_text(result.repository->path);
    out += kReclaimWords.colon.in(language);
    append_count(out, result.repository->files, kReclaimWords.one_file.in(language),
                 kReclaimWords.files_after.in(language));
    out += kReclaimWords.repository_files_after.in(language);
    append_gaps(out, language, result.repository->gaps);
  }
  append_total(out, language, result);
  out += kReclaimWords.how_title.in(language);
  out += kReclaimWords.how_system.in(language);
  out += kReclaimWords.how_others.in(language);
  out += kReclaimWords.how_never.in(language);
  return out;
}

}  // namespace koru
