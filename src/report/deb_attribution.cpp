/*
 * Turns the package facts into a body of plain strings, and that body into report text. A search
 * that stopped early yields one explanatory line; a completed one yields summary lines and, when
 * there are packages, ranked rows. Wording and number formats are settled in the first step, so
 * the second only escapes and joins. attribute_deb_packages and render_deb_attribution read the
 * disk; the other two public functions work purely on what they are given.
 */
#include "report/deb_attribution.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "report/quantity.h"
#include "report/report_words.h"
#include "util/saturating.h"
#include "util/terminal_text.h"

namespace koru {
namespace {

constexpr std::size_t kTopPackages = 20;

namespace words = report_words;

DebAttribution summarize(const DebPackageLists& lists, std::uint64_t whole,
                         ReportLanguage language) {
  // Covers all packages, not just the rows shown below. A file listed by two packages was counted
  // for both, so this sum can exceed `whole`.
  std::uint64_t attributed = 0;
  for (const DebPackageSize& package : lists.packages) {
    attributed = saturating_add(attributed, package.bytes);
  }

  const std::string share = format_fixed(share_percent(attributed, whole), 1);
  DebAttribution out;
  std::vector<std::string>& lines = out.lines;
  lines.push_back(filled(words::kDebDeploy, language, lists.deploy_id));
  lines.push_back(filled(words::kDebInfo, language, lists.info_path));
  lines.emplace_back(words::kDebScope.in(language));
  lines.push_back(filled(words::kDebPackages, language, lists.lists, format_bytes(attributed),
                         share, format_bytes(whole)));
  lines.push_back(filled(words::kDebSkipped, language, lists.skipped_lists));
  lines.push_back(
      filled(words::kDebMissing, language, lists.missing_files, lists.unreadable_files));

  // Without packages the heading gives way to a line saying so, and top_packages stays empty.
  if (lists.packages.empty()) {
    lines.emplace_back(words::kDebNoTopPackages.in(language));
    return out;
  }
  lines.emplace_back(words::kDebTopPackages.in(language));
  // The lists arrive sorted largest first, so the leading entries are the top ones and no sorting
  // is needed here. Of 35 packages the first 20 are kept; of 3, all three.
  const std::size_t shown = std::min(lists.packages.size(), kTopPackages);
  for (std::size_t i = 0; i < shown; ++i) {
    const DebPackageSize& package = lists.packages[i];
    out.top_packages.push_back(DebPackageRow{i + 1, package.name, package.bytes,
                                             format_bytes(package.bytes),
                                             format_fixed(share_percent(package.bytes, whole), 1)});
  }
  return out;
}

// A body made of one line.
DebAttribution single_line(std::string line) {
  DebAttribution out;
  out.lines.push_back(std::move(line));
  return out;
}

}  // namespace

DebAttribution describe_deb_packages(const DebPackageLists& lists,
                                     std::uint64_t data_deploy_logical, ReportLanguage language) {
  // Each early outcome words only what was known by then: the store while no identifier was found,
  // the identifier once its checkout was the obstacle. A new outcome needs its own case, or it
  // would fall through to the summary.
  switch (lists.outcome) {
    case DebListsOutcome::base_missing:
      return single_line(filled(words::kDebBaseMissing, language, lists.base));
    case DebListsOutcome::no_deploy_id:
      return single_line(filled(words::kDebNoDeployId, language, lists.base));
    case DebListsOutcome::checkout_missing:
      return single_line(filled(words::kDebCheckoutMissing, language, lists.deploy_id));
    case DebListsOutcome::info_missing:
      return single_line(std::string(words::kDebInfoMissing.in(language)));
    case DebListsOutcome::info_unreadable:
      return single_line(std::string(words::kDebInfoUnreadable.in(language)));
    case DebListsOutcome::read:
      break;
  }
  return summarize(lists, data_deploy_logical, language);
}

DebAttribution attribute_deb_packages(std::uint64_t data_deploy_logical, ReportLanguage language,
                                      std::string_view base) {
  return describe_deb_packages(read_deb_package_lists(base), data_deploy_logical, language);
}

std::string format_deb_attribution(const DebAttribution& attribution) {
  std::string out;
  for (const std::string& line : attribution.lines) {
    out += "- ";
    append_terminal_text(out, line);
    out += '\n';
  }
  // Names come from file names on disk and are escaped; size and share were formatted from numbers
  // and go in directly. Rank 1 with share "12.5" starts "- #1 " and ends " (12.5%)".
  for (const DebPackageRow& row : attribution.top_packages) {
    out += "- #" + std::to_string(row.rank) + " ";
    append_terminal_text(out, row.name);
    out += " " + row.size + " (" + row.share + "%)\n";
  }
  return out;
}

std::string render_deb_attribution(std::uint64_t data_deploy_logical, ReportLanguage language,
                                   std::string_view base) {
  return format_deb_attribution(attribute_deb_packages(data_deploy_logical, language, base));
}

}  // namespace koru
