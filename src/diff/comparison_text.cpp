/*
 * Renders a scan comparison as plain text in the chosen language, the summary first and the
 * details after it. One Writer carries the language and the growing output through the section
 * functions, so their call order is the order on the page. Sections usually build a whole line as
 * a string and hand it to the Writer, which makes it fit for a terminal as it appends it. The
 * figures come from the comparison; what is worked out here is mostly wording, together with a few
 * differences that the comparison does not carry. The warning texts are also used by the JSON
 * form.
 */
#include "diff/comparison_text.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "diff/byte_delta.h"
#include "diff/diff_words.h"
#include "diff/interval_text.h"
#include "report/category_label.h"
#include "report/quantity.h"
#include "util/terminal_text.h"
#include "util/utf8.h"

namespace koru {
namespace {

constexpr std::string_view kArrow = " → ";

// A year of days: projections further out are only said to be beyond it.
constexpr double kDaysInAYear = 365.0;

// Collects the output and keeps the language in which words are looked up. Values and items pass
// through append_terminal_text, because mounts and paths may hold any bytes; labels from the word
// table are appended as they are. Text added through out() skips that step, so names from a scan
// must not go that way.
class Writer {
 public:
  explicit Writer(ReportLanguage language) : m_language(language) {}

  std::string_view text(const Localized& word) const { return word.in(m_language); }

  // "label: value" in English, "label：value" in Chinese. Names in `value`
  // and in items are shown safe for a terminal.
  void fact(const Localized& label, std::string_view value) {
    m_out += text(label);
    m_out += text(kDiffWords.colon);
    append_terminal_text(m_out, value);
    m_out += '\n';
  }

  // The line feed in front sets a blank line between a section and the line before it, which must
  // already have ended.
  void section(const Localized& label) {
    m_out += "\n[";
    m_out += text(label);
    m_out += "]\n";
  }

  void item(std::string_view text) {
    m_out += "- ";
    append_terminal_text(m_out, text);
    m_out += '\n';
  }

  // "- label: value"
  void labelled_item(const Localized& label, std::string_view value) {
    m_out += "- ";
    // The value gets its terminal treatment and the closing line feed from fact().
    fact(label, value);
  }

  // "value (aside)" with the language's parentheses.
  std::string aside(std::string_view value, std::string_view aside) const {
    // Builds a new string and writes nothing, so asides can be nested in a longer line and are
    // escaped with the whole of it.
    std::string shown(value);
    shown += text(kDiffWords.open);
    shown += aside;
    shown += text(kDiffWords.close);
    return shown;
  }

  std::string& out() { return m_out; }
  ReportLanguage language() const { return m_language; }

 private:
  ReportLanguage m_language;
  std::string m_out;
};

// The result is a view of one of the two arguments, so both must outlive its use.
std::string_view or_fallback(std::string_view value, std::string_view fallback) {
  return is_blank(value) ? fallback : value;
}

// "old → new (change)" for a byte count known on both sides.
std::string bytes_change(const Writer& w, std::uint64_t old_bytes, std::uint64_t new_bytes,
                         std::int64_t delta) {
  std::string text = format_bytes(old_bytes);
  text += kArrow;
  text += format_bytes(new_bytes);
  return w.aside(text, format_byte_delta(delta));
}

// A whole number with its sign: "+7908", "-12", "0".
std::string signed_count(std::int64_t value) {
  // std::to_string supplies the minus itself, and zero gets no sign.
  return value > 0 ? "+" + std::to_string(value) : std::to_string(value);
}

// A growth rate in bytes per day as a signed quantity: "+917.33 MiB".
std::string rate_text(double bytes_per_day) {
  constexpr double kLargest = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  const std::uint64_t bytes = bytes_per_day >= kLargest
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : static_cast<std::uint64_t>(std::llround(bytes_per_day));
  // The plus is fixed, so the rate passed in must be one of growth, not of shrinkage.
  return "+" + format_bytes(bytes);
}

// When the new `available` runs out at the partition's rate, the day count
// rounded to a whole day.
std::string projection_text(const Writer& w, double days) {
  // The tests run from the nearest date to the furthest, and each relies on the ones before it.
  // 0.03 days is about 43 minutes and under 1/24, so it reads as within an hour; 0.5 as within a
  // day; 400 as beyond a year. Exactly 365 still gets a day count.
  if (days <= 0.0) {
    return std::string(w.text(kDiffWords.full_already));
  }
  if (days < 1.0 / 24.0) {
    return std::string(w.text(kDiffWords.full_within_an_hour));
  }
  if (days < 1.0) {
    return std::string(w.text(kDiffWords.full_within_a_day));
  }
  if (days > kDaysInAYear) {
    return std::string(w.text(kDiffWords.full_beyond_a_year));
  }
  return full_in_days_text(w.language(), format_fixed(days, 0));
}

// Why no growing partition has a projection: the interval does not allow one,
// or nothing grew.
const Localized& missing_projection_reason(const ScanComparison& comparison) {
  // The missing interval must be tested first, since the later tests dereference it. Zero and
  // negative intervals come next, or they would be reported as merely too short.
  if (!comparison.interval_seconds) {
    return kDiffWords.unknown_time;
  }
  if (*comparison.interval_seconds <= 0) {
    return kDiffWords.not_older;
  }
  if (*comparison.interval_seconds < kShortestProjectionSeconds) {
    return kDiffWords.under_an_hour;
  }
  return kDiffWords.nothing_grew;
}

// "partition /p grows fastest (+1.00 GiB per day, full in about 9 days at this
// rate)", or without a rate, why there is no projection.
std::string fastest_growing_text(const Writer& w, const ScanComparison& comparison) {
  if (!comparison.fastest_growing) {
    return std::string(w.text(kDiffWords.nothing_grew));
  }
  // `fastest_growing` is an index into `partitions`, so the vector must keep the order it had when
  // the index was set.
  const PartitionChange& change = comparison.partitions[*comparison.fastest_growing];
  std::string text(w.text(kDiffWords.partition_kind));
  text += ' ';
  text += or_fallback(change.mount, "-");
  // Both values are needed for the projection wording. When either is missing, the partition is
  // named as the one that grew most, with its change in bytes and the reason why there is no
  // projection.
  if (change.growth_per_day && change.days_to_full) {
    text += w.text(kDiffWords.grows_fastest);
    std::string aside = per_day_text(w.language(), rate_text(*change.growth_per_day));
    aside += w.text(kDiffWords.comma);
    aside += projection_text(w, *change.days_to_full);
    return w.aside(text, aside);
  }
  text += w.text(kDiffWords.grew_most);
  // A missing delta is shown as "0 B" here, so that the sentence stays whole.
  std::string aside = format_byte_delta(change.used_delta.value_or(0));
  aside += w.text(kDiffWords.semicolon);
  aside += w.text(kDiffWords.no_projection);
  aside += w.text(kDiffWords.colon);
  aside += w.text(missing_projection_reason(comparison));
  return w.aside(text, aside);
}

// "at least +2.00 MiB over the cut": a change of which only the part beyond
// the cut is known.
std::string bound_text(ReportLanguage language, std::int64_t delta) {
  std::string text(kDiffWords.at_least.in(language));
  text += format_byte_delta(delta);
  text += kDiffWords.over_the_cut.in(language);
  return text;
}

// "directory /home/u/Downloads (+4.50 GiB)", or "none".
std::string biggest_growth_text(const Writer& w, const ScanComparison& comparison) {
  if (!comparison.biggest_growth) {
    return std::string(w.text(kDiffWords.none));
  }
  const BiggestGrowth& growth = *comparison.biggest_growth;
  std::string text;
  // A directory or partition is shown by the name stored in `growth`, but a category by a label
  // looked up from its enumerator, because that label depends on the language. A blank partition
  // name becomes "-".
  switch (growth.kind) {
    case BiggestGrowth::Kind::directory:
      text = w.text(kDiffWords.directory_kind);
      text += ' ';
      text += growth.name;
      break;
    case BiggestGrowth::Kind::category:
      text = w.text(kDiffWords.category_kind);
      text += ' ';
      text += category_label(growth.category, w.language());
      break;
    case BiggestGrowth::Kind::partition:
      text = w.text(kDiffWords.partition_kind);
      text += ' ';
      text += or_fallback(growth.name, "-");
      break;
  }
  // When the figure is a lower bound, the wording says so; a bare signed number would be taken for
  // the exact change.
  return w.aside(text, growth.lower_bound ? bound_text(w.language(), growth.bytes)
                                          : format_byte_delta(growth.bytes));
}

// The answer first: the partition that grows fastest and what grew most.
void write_summary(Writer& w, const ScanComparison& comparison) {
  // The two halves are joined into one value before fact() is called, so the names in both are
  // escaped in a single pass and the summary stays on one line.
  std::string value = fastest_growing_text(w, comparison);
  value += w.text(kDiffWords.semicolon);
  value += w.text(kDiffWords.biggest_growth);
  value += w.text(kDiffWords.colon);
  value += biggest_growth_text(w, comparison);
  w.fact(kDiffWords.summary, value);
}

void write_header(Writer& w, const ScanComparison& comparison) {
  w.fact(kDiffWords.old_scan,
         or_fallback(comparison.old_scan.timestamp, w.text(kDiffWords.unknown)));
  w.fact(kDiffWords.new_scan,
         or_fallback(comparison.new_scan.timestamp, w.text(kDiffWords.unknown)));
  // The magnitude only: a warning says when the interval runs backwards.
  w.fact(kDiffWords.interval,
         comparison.interval_seconds
             ? interval_text(delta_magnitude(*comparison.interval_seconds), w.language())
             : std::string(w.text(kDiffWords.unknown)));
  // Prints a warning only if the comparison lists it. Calling this between the facts puts each
  // warning below the line it qualifies, whatever its position in the list. A warning that has no
  // call in this function would not appear in the text, so a new enumerator needs one.
  const auto warn = [&](ComparisonWarning warning) {
    for (const ComparisonWarning found : comparison.warnings) {
      if (found == warning) {
        w.fact(kDiffWords.warning, comparison_warning_text(comparison, warning, w.language()));
      }
    }
  };
  warn(ComparisonWarning::old_newer);
  warn(ComparisonWarning::same_time);

  const auto& old_mode = comparison.old_scan.scan_mode;
  const auto& new_mode = comparison.new_scan.scan_mode;
  // With neither mode known the line is left out. Equal modes are shown once; otherwise both sides
  // appear, as in "unknown → full" when just the new one is known.
  if (old_mode || new_mode) {
    if (old_mode && new_mode && *old_mode == *new_mode) {
      w.fact(kDiffWords.scan_mode, *new_mode);
    } else {
      std::string value(old_mode ? std::string_view(*old_mode) : w.text(kDiffWords.unknown));
      value += kArrow;
      value += new_mode ? std::string_view(*new_mode) : w.text(kDiffWords.unknown);
      w.fact(kDiffWords.scan_mode, value);
    }
  }
  warn(ComparisonWarning::scan_modes_differ);

  const auto& old_files = comparison.old_scan.scanned_files;
  const auto& new_files = comparison.new_scan.scanned_files;
  if (old_files || new_files) {
    std::string value =
        old_files ? std::to_string(*old_files) : std::string(w.text(kDiffWords.unknown));
    value += kArrow;
    value += new_files ? std::to_string(*new_files) : std::string(w.text(kDiffWords.unknown));
    if (old_files && new_files) {
      std::int64_t change = 0;
      // The builtin subtracts as if without a limit on size and then reports whether the result
      // fits in `change`: 5 files after 8 gives -3. If it does not fit, the stored value is
      // wrapped, so it is replaced by the limit on the side of the change.
      if (__builtin_sub_overflow(*new_files, *old_files, &change)) {
        change = *new_files > *old_files ? std::numeric_limits<std::int64_t>::max()
                                         : std::numeric_limits<std::int64_t>::min();
      }
      // The change is added only when both counts are known. The new string is complete before it
      // replaces `value`, which it was built from.
      value = w.aside(value, signed_count(change));
    }
    w.fact(kDiffWords.scanned_files, value);
  }
  // The warnings about trees have no fact of their own in the header, so they close it.
  warn(ComparisonWarning::tree_cuts_differ);
  warn(ComparisonWarning::old_tree_missing);
  warn(ComparisonWarning::new_tree_missing);
}

// "used 1.00 GiB / 10.00 GiB, avail 9.00 GiB" for a partition known on one side.
std::string one_sided_partition(const Writer& w, const PartitionFigures& figures) {
  std::string text(w.text(kDiffWords.used));
  text += ' ';
  text += format_bytes(figures.used);
  text += " / ";
  text += format_bytes(figures.total);
  text += w.text(kDiffWords.comma);
  text += w.text(kDiffWords.available);
  text += ' ';
  text += format_bytes(figures.available);
  return text;
}

// All three figures count: a partition that was enlarged while its use stayed the same is still a
// change.
bool unchanged(const PartitionFigures& a, const PartitionFigures& b) {
  return a.total == b.total && a.used == b.used && a.available == b.available;
}

// Appends `name` to a list in the language's list punctuation.
void append_listed(const Writer& w, std::string& list, std::string_view name) {
  // The separator goes before every name except the first, so the list needs no trimming at the
  // end.
  if (!list.empty()) {
    list += w.text(kDiffWords.list);
  }
  list += name;
}

void write_partitions(Writer& w, const ScanComparison& comparison) {
  w.section(kDiffWords.partitions_section);
  if (comparison.partitions.empty()) {
    w.item(w.text(kDiffWords.no_partitions));
    return;
  }
  // Unchanged partitions are gathered here and named together on one line after the changed ones,
  // instead of taking a line each.
  std::string unchanged_mounts;
  for (const PartitionChange& change : comparison.partitions) {
    const std::string_view mount = or_fallback(change.mount, "-");
    std::string line(mount);
    line += w.text(kDiffWords.colon);
    // A partition known on one side has no change to show, so its figures are given once, marked
    // as added or gone. At least one side must be set, because the old figures are dereferenced
    // when the new ones are missing.
    if (!change.old_figures || !change.new_figures) {
      line += w.text(change.new_figures ? kDiffWords.added : kDiffWords.gone);
      line += w.text(kDiffWords.comma);
      line +=
          one_sided_partition(w, change.new_figures ? *change.new_figures : *change.old_figures);
      w.item(line);
      continue;
    }
    const PartitionFigures& before = *change.old_figures;
    const PartitionFigures& after = *change.new_figures;
    if (unchanged(before, after)) {
      append_listed(w, unchanged_mounts, mount);
      continue;
    }
    line += w.text(kDiffWords.used);
    line += ' ';
    // The comparison must have set `used_delta` whenever both sides are known, as it is
    // dereferenced here without a test.
    line += bytes_change(w, before.used, after.used, *change.used_delta);
    line += w.text(kDiffWords.comma);
    line += w.text(kDiffWords.available);
    line += ' ';
    // The change in available space is not stored in the comparison, and neither is that of the
    // total, so both are computed here. byte_delta keeps the sign right for unsigned figures: 9
    // GiB before and 8 GiB after gives -1 GiB.
    line += bytes_change(w, before.available, after.available,
                         byte_delta(before.available, after.available));
    line += w.text(kDiffWords.comma);
    line += w.text(kDiffWords.total);
    line += ' ';
    line += bytes_change(w, before.total, after.total, byte_delta(before.total, after.total));
    w.item(line);
  }
  if (!unchanged_mounts.empty()) {
    w.labelled_item(kDiffWords.unchanged, unchanged_mounts);
  }
}

void write_categories(Writer& w, const ScanComparison& comparison) {
  w.section(kDiffWords.categories_section);
  std::string unchanged_categories;
  for (const CategoryChange& change : comparison.categories) {
    const std::string_view label = category_label(change.name, w.language());
    // Both deltas must be zero. A category whose logical size grew while its physical size stayed
    // the same still gets a full line.
    if (change.physical_delta == 0 && change.logical_delta == 0) {
      append_listed(w, unchanged_categories, label);
      continue;
    }
    // The category as the report names it: "data deploy(data_deploy)".
    std::string line(label);
    line += '(';
    line += category_name(change.name);
    line += ')';
    line += w.text(kDiffWords.colon);
    line += bytes_change(w, change.old_physical, change.new_physical, change.physical_delta);
    line += w.text(kDiffWords.comma);
    line += w.text(kDiffWords.logical);
    line += ' ';
    line += bytes_change(w, change.old_logical, change.new_logical, change.logical_delta);
    w.item(line);
  }
  if (!unchanged_categories.empty()) {
    w.labelled_item(kDiffWords.unchanged, unchanged_categories);
  }
}

// One side of a directory figure: its bytes, or the not-listed label.
std::string listed_bytes(const Writer& w, const std::optional<DirFigures>& figures,
                         std::uint64_t DirFigures::*field) {
  // The member pointer selects the physical or the logical figure, so the two columns cannot
  // differ in how they treat a missing side.
  return figures ? format_bytes((*figures).*field) : std::string(w.text(kDiffWords.not_listed));
}

// "old → new (change)" for a directory figure, without a change when a side is not listed.
std::string dir_change(const Writer& w, const DirChange& change, std::uint64_t DirFigures::*field,
                       const std::optional<std::int64_t>& delta) {
  std::string text = listed_bytes(w, change.old_figures, field);
  text += kArrow;
  text += listed_bytes(w, change.new_figures, field);
  // Without a delta the line ends after the two sides, for instance "not listed" wording on the
  // left and a size on the right, with no invented change.
  return delta ? w.aside(text, format_byte_delta(*delta)) : text;
}

void write_dirs(Writer& w, const ScanComparison& comparison) {
  w.section(kDiffWords.directories_section);
  if (comparison.dirs.empty()) {
    w.item(w.text(kDiffWords.no_data));
    return;
  }
  std::size_t unchanged_dirs = 0;
  for (const DirChange& change : comparison.dirs) {
    // An empty optional does not compare equal to 0, so a directory without a known delta is not
    // counted as unchanged and gets its own row. Only two known zero deltas skip the row.
    if (change.physical_delta == 0 && change.logical_delta == 0) {
      ++unchanged_dirs;
      continue;
    }
    // Laid out as the report's directory rows.
    std::string line = change.path;
    line += " | ";
    line += w.text(kDiffWords.category);
    line += ' ';
    // In Chinese the translated label is followed by the category's name in parentheses; in
    // English the name stands alone.
    if (w.language() == ReportLanguage::chinese) {
      line += category_label(change.category, w.language());
      line += '(';
      line += category_name(change.category);
      line += ')';
    } else {
      line += category_name(change.category);
    }
    line += " | ";
    line += w.text(kDiffWords.mount);
    line += ' ';
    line += or_fallback(change.mount, "-");
    line += " | ";
    line += w.text(kDiffWords.physical);
    line += ' ';
    line += dir_change(w, change, &DirFigures::physical, change.physical_delta);
    line += " | ";
    line += w.text(kDiffWords.logical);
    line += ' ';
    line += dir_change(w, change, &DirFigures::logical, change.logical_delta);
    w.item(line);
  }
  // Unchanged directories are given as a number, not by path, and the line is left out when there
  // are none.
  if (unchanged_dirs != 0) {
    w.labelled_item(kDiffWords.unchanged_directories, std::to_string(unchanged_dirs));
  }
}

// One side of a tree change: its bytes, or why it has none.
std::string tree_side(const Writer& w, const std::optional<std::uint64_t>& physical,
                      TreeAbsence absence) {
  // `absence` matters only when there is no figure. It separates an entry that was too small for
  // the tree from one that the scan did not cover, which are different statements about the disk.
  if (physical) {
    return format_bytes(*physical);
  }
  return std::string(
      w.text(absence == TreeAbsence::below_cut ? kDiffWords.below_cut : kDiffWords.outside_scan));
}

// "- path (kind): old → new (change)", largest change first.
void write_tree_changes(Writer& w, const ScanComparison& comparison) {
  // No tree comparison means no section at all, while a comparison without changes keeps the
  // heading and says so.
  if (!comparison.tree) {
    return;
  }
  w.section(kDiffWords.tree_changes_section);
  const TreeChanges& tree = *comparison.tree;
  if (tree.changes.empty()) {
    // The cut is named in the message, because it is the size from which the statement holds:
    // smaller changes may have gone unseen.
    w.item(no_tree_change_text(w.language(), format_bytes(tree.cut)));
    return;
  }
  for (const TreeChange& change : tree.changes) {
    std::string line = change.path;
    line += " (";
    line += w.text(change.is_directory ? kDiffWords.directory_kind : kDiffWords.file_kind);
    line += "): ";
    line += tree_side(w, change.old_physical, change.old_absence);
    line += kArrow;
    line += tree_side(w, change.new_physical, change.new_absence);
    line += " (";
    // The missing delta has to be ruled out first, since both other branches dereference it. A
    // lower bound is then worded as "at least", and the rest are exact changes.
    if (!change.physical_delta) {
      line += w.text(kDiffWords.change_unknown);
    } else if (change.lower_bound) {
      line += bound_text(w.language(), *change.physical_delta);
    } else {
      line += format_byte_delta(*change.physical_delta);
    }
    line += ')';
    w.item(line);
  }
}

// "- path: old → new (change)", largest change first.
void write_deleted_open(Writer& w, const ScanComparison& comparison) {
  // As with the tree, an absent comparison leaves the section out and an empty one says that
  // nothing changed.
  if (!comparison.deleted_open) {
    return;
  }
  w.section(kDiffWords.deleted_open_section);
  if (comparison.deleted_open->empty()) {
    w.item(std::string(w.text(kDiffWords.no_deleted_open_change)));
    return;
  }
  for (const DeletedOpenChange& change : *comparison.deleted_open) {
    std::string line = change.path;
    line += ": ";
    line += format_bytes(change.old_physical);
    line += kArrow;
    line += format_bytes(change.new_physical);
    line += " (";
    line += format_byte_delta(change.physical_delta);
    line += ')';
    w.item(line);
  }
}

void write_projections(Writer& w, const ScanComparison& comparison) {
  w.section(kDiffWords.projections_section);
  // Records whether any partition had a projection, so that the section does not end up as a bare
  // heading.
  bool any = false;
  for (const PartitionChange& change : comparison.partitions) {
    // Rate and day count are both dereferenced below, so a partition that lacks either is passed
    // over.
    if (!change.growth_per_day || !change.days_to_full) {
      continue;
    }
    any = true;
    std::string line(or_fallback(change.mount, "-"));
    line += w.text(kDiffWords.colon);
    line += per_day_text(w.language(), rate_text(*change.growth_per_day));
    line += w.text(kDiffWords.comma);
    line += projection_text(w, *change.days_to_full);
    w.item(line);
  }
  if (!any) {
    // One reason is given for the whole section, because it comes from the interval between the
    // scans, or from nothing having grown, and not from a single partition.
    w.labelled_item(kDiffWords.no_projections, w.text(missing_projection_reason(comparison)));
  }
}

}  // namespace

// Words one warning in the given language. The text form calls it with the report's language and
// the JSON form with English, so a change of wording here reaches both outputs.
std::string comparison_warning_text(const ScanComparison& comparison, ComparisonWarning warning,
                                    ReportLanguage language) {
  switch (warning) {
    case ComparisonWarning::old_newer:
      return std::string(kDiffWords.old_newer.in(language));
    case ComparisonWarning::same_time:
      return std::string(kDiffWords.same_time.in(language));
    case ComparisonWarning::scan_modes_differ:
      return std::string(kDiffWords.modes_differ.in(language));
    case ComparisonWarning::tree_cuts_differ:
      // This text needs the cuts as numbers, so it leaves the switch and is built below, while the
      // other warnings are fixed sentences.
      break;
    case ComparisonWarning::old_tree_missing:
      return std::string(kDiffWords.old_tree_missing.in(language));
    case ComparisonWarning::new_tree_missing:
      return std::string(kDiffWords.new_tree_missing.in(language));
  }
  // The cuts are stored with the tree comparison. Without one there is nothing to quote, and the
  // empty text also guards the dereferences that follow.
  if (!comparison.tree) {
    return {};
  }
  // Three sizes are given: the cut of each scan and the one the comparison used.
  return tree_cuts_differ_text(language, format_bytes(comparison.tree->old_cut),
                               format_bytes(comparison.tree->new_cut),
                               format_bytes(comparison.tree->cut));
}

std::string render_comparison_text(const ScanComparison& comparison, ReportLanguage language) {
  Writer w(language);
  // The title and its rule are appended directly, as they hold no names from a scan.
  w.out() += w.text(kDiffWords.title);
  w.out() += "\n==========================\n";
  // This order is the page layout: the summary comes before the header, and the projections close
  // the text.
  write_summary(w, comparison);
  write_header(w, comparison);
  write_partitions(w, comparison);
  write_categories(w, comparison);
  write_dirs(w, comparison);
  write_tree_changes(w, comparison);
  write_deleted_open(w, comparison);
  write_projections(w, comparison);
  // out() returns a reference, so without std::move the whole text would be copied. The Writer
  // must not be used after this.
  return std::move(w.out());
}

}  // namespace koru
