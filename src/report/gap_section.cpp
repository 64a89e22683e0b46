/*
 * Accounts for the used bytes of each device in the scan's gap data. A device gets a heading, its
 * parts with their shares of the used bytes, and three detail lists: places outside the roots,
 * hidden places, and deleted files still open. A scan without gap data gives no section, whereas
 * an empty device list gives a section with no devices.
 */
#include <string_view>

#include "report/quantity.h"
#include "report/report_content.h"
#include "report/report_words.h"
#include "report/tree_row.h"

namespace koru {
namespace {

namespace words = report_words;

// An empty note marks a checked part; with `checked` false the note says why the figure is
// incomplete. The default wording is about mounts, so the deleted files part passes its own. A
// part of 250 bytes out of 1000 used gets the share "25.0".
GapPartRow part(ReportLanguage language, const Localized& label, std::uint64_t bytes,
                std::uint64_t used, bool checked = true,
                const Localized& not_checked = words::kNotCheckedMounts) {
  return GapPartRow{std::string(label.in(language)), byte_quantity(bytes),
                    format_fixed(share_percent(bytes, used), 1),
                    checked ? std::string() : std::string(not_checked.in(language))};
}

// The separator goes before each holder but the first, so none trails. With no holders only the
// leading words remain.
std::string held_by(ReportLanguage language, const DeletedOpenFile& file) {
  std::string text(words::kHeldBy.in(language));
  bool first = true;
  for (const FileHolder& holder : file.holders) {
    if (!first) {
      text += words::kListSeparator.in(language);
    }
    first = false;
    text += holder.command + " (pid " + std::to_string(holder.pid) + ")";
  }
  return text;
}

GapDevice device(ReportLanguage language, const GapExplained& gap, std::size_t depth) {
  GapDevice out;
  out.heading = gap.mount + " (" + gap.dev_id + "): " + std::string(words::kUsed.in(language)) +
                ' ' + format_bytes(gap.used);
  const std::uint64_t used = gap.used;
  out.parts.push_back(part(language, words::kGapWalked, gap.walked, used));
  out.parts.push_back(part(language, words::kGapOutside, gap.outside_roots, used));
  out.parts.push_back(part(language, words::kGapUnder, gap.under_mount_points, used,
                           gap.under_mount_points_checked));
  out.parts.push_back(part(language, words::kGapDeleted, gap.deleted_open, used,
                           gap.deleted_open_checked, words::kNotCheckedProc));
  out.parts.push_back(part(language, words::kGapDirectories, gap.directories_and_links, used));
  out.parts.push_back(part(language, words::kGapUnexplained, gap.unexplained, used));
  // Unlike the parts above, which appear even at zero, this row is added only when there is an
  // overcount.
  if (gap.overcount > 0) {
    out.parts.push_back(part(language, words::kGapOvercount, gap.overcount, used));
  }
  // Reserved space is a line of its own, not a part, so it carries no share of the used bytes.
  out.reserved = filled(words::kGapReserved, language, format_bytes(gap.reserved));
  out.places_title = words::kGapPlaces.in(language);
  for (const TreeDir& place : gap.outside_places) {
    out.places.push_back(build_tree_row(place, place.name, place.name, used, depth, language));
  }
  out.hidden_title = words::kGapHidden.in(language);
  for (const HiddenPlace& place : gap.hidden_places) {
    out.hidden.push_back(GapHiddenRow{place.path, byte_quantity(place.physical_bytes),
                                      files_text(place.files, language)});
  }
  out.open_title = words::kGapOpen.in(language);
  for (const DeletedOpenFile& file : gap.deleted_files) {
    // The plural wording needs at least two holders; one holder, or none recorded, takes the
    // singular.
    out.open.push_back(GapOpenRow{
        file.path, byte_quantity(file.physical_bytes), held_by(language, file),
        std::string(
            (file.holders.size() > 1 ? words::kFreedByMany : words::kFreedByOne).in(language))});
  }
  return out;
}

}  // namespace

std::optional<GapSection> build_gap_section(const ScanResult& result, ReportLanguage language,
                                            std::size_t tree_depth) {
  if (!result.gap_explained) {
    return std::nullopt;
  }
  // The no-gap wording is filled in even when devices follow.
  GapSection section{
      std::string(words::kGapSection.in(language)), std::string(words::kNoGap.in(language)), {}};
  for (const GapExplained& gap : *result.gap_explained) {
    section.devices.push_back(device(language, gap, tree_depth));
  }
  return section;
}

}  // namespace koru
