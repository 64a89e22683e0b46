#include "diff/comparison_text.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "diff/byte_delta.h"
#include "diff/interval_text.h"
#include "report/category_label.h"
#include "report/quantity.h"
#include "util/terminal_text.h"
#include "util/utf8.h"

namespace koru {
namespace {

// One text per language.
struct Label {
  std::string_view english;
  std::string_view chinese;
};

constexpr Label kTitle{"KORU scan comparison", "KORU 扫描对比"};
constexpr Label kSummary{"summary", "摘要"};
constexpr Label kUnknown{"unknown", "未知"};
constexpr Label kOldScan{"old scan", "旧扫描"};
constexpr Label kNewScan{"new scan", "新扫描"};
constexpr Label kInterval{"interval", "间隔"};
constexpr Label kScanMode{"scan mode", "扫描模式"};
constexpr Label kScannedFiles{"scanned files", "扫描文件数"};
constexpr Label kWarning{"warning", "警告"};
constexpr Label kOldNewer{"the old scan is newer than the new one; are the arguments swapped?",
                          "旧扫描晚于新扫描，参数顺序是否颠倒？"};
constexpr Label kSameTime{
    "both scans were taken at the same time; are the two documents of one scan?",
    "两次扫描的时间相同，两个文档是否来自同一次扫描？"};
constexpr Label kModesDiffer{"the scan modes differ, so the scans cover different trees",
                             "两次扫描的扫描模式不同，扫描范围不一致"};
constexpr Label kPartitionsSection{"partitions", "分区"};
constexpr Label kNoPartitions{"no partition info", "无分区信息"};
constexpr Label kCategoriesSection{"categories", "分类"};
constexpr Label kDirectoriesSection{"directories", "目录"};
constexpr Label kNoData{"no data", "无数据"};
constexpr Label kProjectionsSection{"projections", "预测"};
constexpr Label kNoProjections{"no projections", "无预测"};
constexpr Label kNoProjection{"no projection", "无预测"};
constexpr Label kUnknownTime{"a scan time is unknown", "扫描时间未知"};
constexpr Label kNotOlder{"the old scan is not older than the new one", "旧扫描并不早于新扫描"};
constexpr Label kUnderAnHour{"the scans are less than an hour apart", "两次扫描间隔不足一小时"};
constexpr Label kNothingGrew{"no partition grew", "没有分区增长"};
constexpr Label kUnchanged{"unchanged", "未变化"};
constexpr Label kUnchangedDirectories{"unchanged directories", "未变化的目录"};
constexpr Label kAdded{"added", "新增"};
constexpr Label kGone{"gone", "已消失"};
constexpr Label kUsed{"used", "已用"};
constexpr Label kAvailable{"avail", "可用"};
constexpr Label kTotal{"total", "总量"};
constexpr Label kCategory{"category", "分类"};
constexpr Label kMount{"mount", "挂载点"};
constexpr Label kPhysical{"physical", "物理"};
constexpr Label kLogical{"logical", "逻辑"};
constexpr Label kNotListed{"not in the top lists", "不在 Top 列表中"};
constexpr Label kBiggestGrowth{"biggest growth", "增长最多"};
constexpr Label kNone{"none", "无"};
constexpr Label kDirectoryKind{"directory", "目录"};
constexpr Label kCategoryKind{"category", "分类"};
constexpr Label kPartitionKind{"partition", "分区"};
constexpr Label kTreeChangesSection{"largest changes at any depth", "各层级最大变化"};
constexpr Label kDeletedOpenSection{"deleted files still held", "仍被占用的已删除文件"};
constexpr Label kNoDeletedOpenChange{"no change", "无变化"};
constexpr Label kFileKind{"file", "文件"};
constexpr Label kBelowCut{"below the cut", "低于阈值"};
constexpr Label kOutsideScan{"not scanned", "未扫描"};
constexpr Label kAtLeast{"at least ", "至少 "};
constexpr Label kOverTheCut{" over the cut", "，仅计超过阈值的部分"};
constexpr Label kChangeUnknown{"change unknown", "变化未知"};
constexpr Label kOldTreeMissing{
    "only the new document has a tree, so there are no changes at any depth: the old scan was "
    "taken without --tree",
    "只有新文档含有目录树，因此没有各层级变化：旧扫描未使用 --tree"};
constexpr Label kNewTreeMissing{
    "only the old document has a tree, so there are no changes at any depth: the new scan was "
    "taken without --tree",
    "只有旧文档含有目录树，因此没有各层级变化：新扫描未使用 --tree"};

// The punctuation between the parts of a line: ASCII with spaces in English,
// full-width in Chinese.
struct Punctuation {
  std::string_view colon;
  std::string_view comma;
  std::string_view semicolon;
  std::string_view open;   // before an aside, its space included
  std::string_view close;  // after it
  std::string_view list;   // between the items of a list
};

constexpr Punctuation kEnglishPunctuation{": ", ", ", "; ", " (", ")", ", "};
constexpr Punctuation kChinesePunctuation{"：", "，", "；", "（", "）", "、"};

constexpr std::string_view kArrow = " → ";

// A year of days: projections further out are only said to be beyond it.
constexpr double kDaysInAYear = 365.0;

std::string_view text_in(const Label& label, ReportLanguage language) {
  return language == ReportLanguage::english ? label.english : label.chinese;
}

class Writer {
 public:
  explicit Writer(ReportLanguage language)
      : m_language(language),
        m_punctuation(language == ReportLanguage::english ? kEnglishPunctuation
                                                          : kChinesePunctuation) {}

  std::string_view text(const Label& label) const { return text_in(label, m_language); }
  const Punctuation& punctuation() const { return m_punctuation; }

  // "label: value" in English, "label：value" in Chinese. Names in `value`
  // and in items are shown safe for a terminal.
  void fact(const Label& label, std::string_view value) {
    m_out += text(label);
    m_out += m_punctuation.colon;
    append_terminal_text(m_out, value);
    m_out += '\n';
  }

  void section(const Label& label) {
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
  void labelled_item(const Label& label, std::string_view value) {
    m_out += "- ";
    fact(label, value);
  }

  // "value (aside)" with the language's parentheses.
  std::string aside(std::string_view value, std::string_view aside) const {
    std::string text(value);
    text += m_punctuation.open;
    text += aside;
    text += m_punctuation.close;
    return text;
  }

  std::string& out() { return m_out; }
  ReportLanguage language() const { return m_language; }

 private:
  ReportLanguage m_language;
  Punctuation m_punctuation;
  std::string m_out;
};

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
  return value > 0 ? "+" + std::to_string(value) : std::to_string(value);
}

// A growth rate in bytes per day as a signed quantity: "+917.33 MiB".
std::string rate_text(double bytes_per_day) {
  constexpr double kLargest = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  const std::uint64_t bytes = bytes_per_day >= kLargest
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : static_cast<std::uint64_t>(std::llround(bytes_per_day));
  return "+" + format_bytes(bytes);
}

// "+917.33 MiB per day" / "每天 +917.33 MiB".
std::string per_day_text(const Writer& w, double bytes_per_day) {
  if (w.language() == ReportLanguage::chinese) {
    return "每天 " + rate_text(bytes_per_day);
  }
  return rate_text(bytes_per_day) + " per day";
}

// When the new `available` runs out at the partition's rate, the day count
// rounded to a whole day.
std::string projection_text(const Writer& w, double days) {
  const bool chinese = w.language() == ReportLanguage::chinese;
  if (days <= 0.0) {
    return chinese ? "已写满" : "full already";
  }
  if (days < 1.0 / 24.0) {
    return chinese ? "按此速度一小时内写满" : "full within an hour at this rate";
  }
  if (days < 1.0) {
    return chinese ? "按此速度一天内写满" : "full within a day at this rate";
  }
  if (days > kDaysInAYear) {
    return chinese ? "按此速度一年以上才会写满" : "full in more than a year at this rate";
  }
  const std::string count = format_fixed(days, 0);
  if (chinese) {
    return "按此速度约 " + count + " 天后写满";
  }
  return "full in about " + count + (count == "1" ? " day" : " days") + " at this rate";
}

// Why no growing partition has a projection: the interval does not allow one,
// or nothing grew.
const Label& missing_projection_reason(const ScanComparison& comparison) {
  if (!comparison.interval_seconds) {
    return kUnknownTime;
  }
  if (*comparison.interval_seconds <= 0) {
    return kNotOlder;
  }
  if (*comparison.interval_seconds < kShortestProjectionSeconds) {
    return kUnderAnHour;
  }
  return kNothingGrew;
}

// "partition /p grows fastest (+1.00 GiB per day, full in about 9 days at this
// rate)", or without a rate, why there is no projection.
std::string fastest_growing_text(const Writer& w, const ScanComparison& comparison) {
  if (!comparison.fastest_growing) {
    return std::string(w.text(kNothingGrew));
  }
  const PartitionChange& change = comparison.partitions[*comparison.fastest_growing];
  const bool chinese = w.language() == ReportLanguage::chinese;
  std::string text(w.text(kPartitionKind));
  text += ' ';
  text += or_fallback(change.mount, "-");
  if (change.growth_per_day && change.days_to_full) {
    text += chinese ? " 增长最快" : " grows fastest";
    std::string aside = per_day_text(w, *change.growth_per_day);
    aside += w.punctuation().comma;
    aside += projection_text(w, *change.days_to_full);
    return w.aside(text, aside);
  }
  text += chinese ? " 增长量最大" : " grew most";
  std::string aside = format_byte_delta(change.used_delta.value_or(0));
  aside += w.punctuation().semicolon;
  aside += w.text(kNoProjection);
  aside += w.punctuation().colon;
  aside += w.text(missing_projection_reason(comparison));
  return w.aside(text, aside);
}

// "at least +2.00 MiB over the cut": a change of which only the part beyond
// the cut is known.
std::string bound_text(ReportLanguage language, std::int64_t delta) {
  std::string text(text_in(kAtLeast, language));
  text += format_byte_delta(delta);
  text += text_in(kOverTheCut, language);
  return text;
}

// "directory /home/u/Downloads (+4.50 GiB)", or "none".
std::string biggest_growth_text(const Writer& w, const ScanComparison& comparison) {
  if (!comparison.biggest_growth) {
    return std::string(w.text(kNone));
  }
  const BiggestGrowth& growth = *comparison.biggest_growth;
  std::string text;
  switch (growth.kind) {
    case BiggestGrowth::Kind::directory:
      text = w.text(kDirectoryKind);
      text += ' ';
      text += growth.name;
      break;
    case BiggestGrowth::Kind::category:
      text = w.text(kCategoryKind);
      text += ' ';
      text += category_label(growth.category, w.language());
      break;
    case BiggestGrowth::Kind::partition:
      text = w.text(kPartitionKind);
      text += ' ';
      text += or_fallback(growth.name, "-");
      break;
  }
  return w.aside(text, growth.lower_bound ? bound_text(w.language(), growth.bytes)
                                          : format_byte_delta(growth.bytes));
}

// The answer first: the partition that grows fastest and what grew most.
void write_summary(Writer& w, const ScanComparison& comparison) {
  std::string value = fastest_growing_text(w, comparison);
  value += w.punctuation().semicolon;
  value += w.text(kBiggestGrowth);
  value += w.punctuation().colon;
  value += biggest_growth_text(w, comparison);
  w.fact(kSummary, value);
}

void write_header(Writer& w, const ScanComparison& comparison) {
  w.fact(kOldScan, or_fallback(comparison.old_scan.timestamp, w.text(kUnknown)));
  w.fact(kNewScan, or_fallback(comparison.new_scan.timestamp, w.text(kUnknown)));
  // The magnitude only: a warning says when the interval runs backwards.
  w.fact(kInterval, comparison.interval_seconds
                        ? interval_text(delta_magnitude(*comparison.interval_seconds), w.language())
                        : std::string(w.text(kUnknown)));
  const auto warn = [&](ComparisonWarning warning) {
    for (const ComparisonWarning found : comparison.warnings) {
      if (found == warning) {
        w.fact(kWarning, comparison_warning_text(comparison, warning, w.language()));
      }
    }
  };
  warn(ComparisonWarning::old_newer);
  warn(ComparisonWarning::same_time);

  const auto& old_mode = comparison.old_scan.scan_mode;
  const auto& new_mode = comparison.new_scan.scan_mode;
  if (old_mode || new_mode) {
    if (old_mode && new_mode && *old_mode == *new_mode) {
      w.fact(kScanMode, *new_mode);
    } else {
      std::string value(old_mode ? std::string_view(*old_mode) : w.text(kUnknown));
      value += kArrow;
      value += new_mode ? std::string_view(*new_mode) : w.text(kUnknown);
      w.fact(kScanMode, value);
    }
  }
  warn(ComparisonWarning::scan_modes_differ);

  const auto& old_files = comparison.old_scan.scanned_files;
  const auto& new_files = comparison.new_scan.scanned_files;
  if (old_files || new_files) {
    std::string value = old_files ? std::to_string(*old_files) : std::string(w.text(kUnknown));
    value += kArrow;
    value += new_files ? std::to_string(*new_files) : std::string(w.text(kUnknown));
    if (old_files && new_files) {
      std::int64_t change = 0;
      if (__builtin_sub_overflow(*new_files, *old_files, &change)) {
        change = *new_files > *old_files ? std::numeric_limits<std::int64_t>::max()
                                         : std::numeric_limits<std::int64_t>::min();
      }
      value = w.aside(value, signed_count(change));
    }
    w.fact(kScannedFiles, value);
  }
  warn(ComparisonWarning::tree_cuts_differ);
  warn(ComparisonWarning::old_tree_missing);
  warn(ComparisonWarning::new_tree_missing);
}

// "used 1.00 GiB / 10.00 GiB, avail 9.00 GiB" for a partition known on one side.
std::string one_sided_partition(const Writer& w, const PartitionFigures& figures) {
  std::string text(w.text(kUsed));
  text += ' ';
  text += format_bytes(figures.used);
  text += " / ";
  text += format_bytes(figures.total);
  text += w.punctuation().comma;
  text += w.text(kAvailable);
  text += ' ';
  text += format_bytes(figures.available);
  return text;
}

bool unchanged(const PartitionFigures& a, const PartitionFigures& b) {
  return a.total == b.total && a.used == b.used && a.available == b.available;
}

// Appends `name` to a list in the language's list punctuation.
void append_listed(const Writer& w, std::string& list, std::string_view name) {
  if (!list.empty()) {
    list += w.punctuation().list;
  }
  list += name;
}

void write_partitions(Writer& w, const ScanComparison& comparison) {
  w.section(kPartitionsSection);
  if (comparison.partitions.empty()) {
    w.item(w.text(kNoPartitions));
    return;
  }
  const Punctuation& p = w.punctuation();
  std::string unchanged_mounts;
  for (const PartitionChange& change : comparison.partitions) {
    const std::string_view mount = or_fallback(change.mount, "-");
    std::string line(mount);
    line += p.colon;
    if (!change.old_figures || !change.new_figures) {
      line += w.text(change.new_figures ? kAdded : kGone);
      line += p.comma;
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
    line += w.text(kUsed);
    line += ' ';
    line += bytes_change(w, before.used, after.used, *change.used_delta);
    line += p.comma;
    line += w.text(kAvailable);
    line += ' ';
    line += bytes_change(w, before.available, after.available,
                         byte_delta(before.available, after.available));
    line += p.comma;
    line += w.text(kTotal);
    line += ' ';
    line += bytes_change(w, before.total, after.total, byte_delta(before.total, after.total));
    w.item(line);
  }
  if (!unchanged_mounts.empty()) {
    w.labelled_item(kUnchanged, unchanged_mounts);
  }
}

void write_categories(Writer& w, const ScanComparison& comparison) {
  w.section(kCategoriesSection);
  const Punctuation& p = w.punctuation();
  std::string unchanged_categories;
  for (const CategoryChange& change : comparison.categories) {
    const std::string_view label = category_label(change.name, w.language());
    if (change.physical_delta == 0 && change.logical_delta == 0) {
      append_listed(w, unchanged_categories, label);
      continue;
    }
    // The category as the report names it: "data deploy(data_deploy)".
    std::string line(label);
    line += '(';
    line += category_name(change.name);
    line += ')';
    line += p.colon;
    line += bytes_change(w, change.old_physical, change.new_physical, change.physical_delta);
    line += p.comma;
    line += w.text(kLogical);
    line += ' ';
    line += bytes_change(w, change.old_logical, change.new_logical, change.logical_delta);
    w.item(line);
  }
  if (!unchanged_categories.empty()) {
    w.labelled_item(kUnchanged, unchanged_categories);
  }
}

// One side of a directory figure: its bytes, or the not-listed label.
std::string listed_bytes(const Writer& w, const std::optional<DirFigures>& figures,
                         std::uint64_t DirFigures::*field) {
  return figures ? format_bytes((*figures).*field) : std::string(w.text(kNotListed));
}

// "old → new (change)" for a directory figure, without a change when a side is not listed.
std::string dir_change(const Writer& w, const DirChange& change, std::uint64_t DirFigures::*field,
                       const std::optional<std::int64_t>& delta) {
  std::string text = listed_bytes(w, change.old_figures, field);
  text += kArrow;
  text += listed_bytes(w, change.new_figures, field);
  return delta ? w.aside(text, format_byte_delta(*delta)) : text;
}

void write_dirs(Writer& w, const ScanComparison& comparison) {
  w.section(kDirectoriesSection);
  if (comparison.dirs.empty()) {
    w.item(w.text(kNoData));
    return;
  }
  std::size_t unchanged_dirs = 0;
  for (const DirChange& change : comparison.dirs) {
    if (change.physical_delta == 0 && change.logical_delta == 0) {
      ++unchanged_dirs;
      continue;
    }
    // Laid out as the report's directory rows.
    std::string line = change.path;
    line += " | ";
    line += w.text(kCategory);
    line += ' ';
    if (w.language() == ReportLanguage::chinese) {
      line += category_label(change.category, w.language());
      line += '(';
      line += category_name(change.category);
      line += ')';
    } else {
      line += category_name(change.category);
    }
    line += " | ";
    line += w.text(kMount);
    line += ' ';
    line += or_fallback(change.mount, "-");
    line += " | ";
    line += w.text(kPhysical);
    line += ' ';
    line += dir_change(w, change, &DirFigures::physical, change.physical_delta);
    line += " | ";
    line += w.text(kLogical);
    line += ' ';
    line += dir_change(w, change, &DirFigures::logical, change.logical_delta);
    w.item(line);
  }
  if (unchanged_dirs != 0) {
    w.labelled_item(kUnchangedDirectories, std::to_string(unchanged_dirs));
  }
}

// One side of a tree change: its bytes, or why it has none.
std::string tree_side(const Writer& w, const std::optional<std::uint64_t>& physical,
                      TreeAbsence absence) {
  if (physical) {
    return format_bytes(*physical);
  }
  return std::string(w.text(absence == TreeAbsence::below_cut ? kBelowCut : kOutsideScan));
}

// "- path (kind): old → new (change)", largest change first.
void write_tree_changes(Writer& w, const ScanComparison& comparison) {
  if (!comparison.tree) {
    return;
  }
  w.section(kTreeChangesSection);
  const TreeChanges& tree = *comparison.tree;
  if (tree.changes.empty()) {
    const std::string cut = format_bytes(tree.cut);
    w.item(w.language() == ReportLanguage::chinese ? "无达到 " + cut + " 的变化"
                                                   : "none of at least " + cut);
    return;
  }
  for (const TreeChange& change : tree.changes) {
    std::string line = change.path;
    line += " (";
    line += w.text(change.is_directory ? kDirectoryKind : kFileKind);
    line += "): ";
    line += tree_side(w, change.old_physical, change.old_absence);
    line += kArrow;
    line += tree_side(w, change.new_physical, change.new_absence);
    line += " (";
    if (!change.physical_delta) {
      line += w.text(kChangeUnknown);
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
  if (!comparison.deleted_open) {
    return;
  }
  w.section(kDeletedOpenSection);
  if (comparison.deleted_open->empty()) {
    w.item(std::string(w.text(kNoDeletedOpenChange)));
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
  w.section(kProjectionsSection);
  bool any = false;
  for (const PartitionChange& change : comparison.partitions) {
    if (!change.growth_per_day || !change.days_to_full) {
      continue;
    }
    any = true;
    std::string line(or_fallback(change.mount, "-"));
    line += w.punctuation().colon;
    line += per_day_text(w, *change.growth_per_day);
    line += w.punctuation().comma;
    line += projection_text(w, *change.days_to_full);
    w.item(line);
  }
  if (!any) {
    w.labelled_item(kNoProjections, w.text(missing_projection_reason(comparison)));
  }
}

}  // namespace

std::string comparison_warning_text(const ScanComparison& comparison, ComparisonWarning warning,
                                    ReportLanguage language) {
  switch (warning) {
    case ComparisonWarning::old_newer:
      return std::string(text_in(kOldNewer, language));
    case ComparisonWarning::same_time:
      return std::string(text_in(kSameTime, language));
    case ComparisonWarning::scan_modes_differ:
      return std::string(text_in(kModesDiffer, language));
    case ComparisonWarning::tree_cuts_differ:
      break;
    case ComparisonWarning::old_tree_missing:
      return std::string(text_in(kOldTreeMissing, language));
    case ComparisonWarning::new_tree_missing:
      return std::string(text_in(kNewTreeMissing, language));
  }
  if (!comparison.tree) {
    return {};
  }
  const std::string old_cut = format_bytes(comparison.tree->old_cut);
  const std::string new_cut = format_bytes(comparison.tree->new_cut);
  const std::string cut = format_bytes(comparison.tree->cut);
  if (language == ReportLanguage::chinese) {
    return "两个文档的目录树阈值不同（旧 " + old_cut + "，新 " + new_cut + "），各层级变化按 " +
           cut + " 比较，更小的变化不显示";
  }
  return "the trees were cut at different sizes (old " + old_cut + ", new " + new_cut +
         "), so changes at any depth are compared at " + cut + " and smaller ones are not shown";
}

std::string render_comparison_text(const ScanComparison& comparison, ReportLanguage language) {
  Writer w(language);
  w.out() += w.text(kTitle);
  w.out() += "\n==========================\n";
  write_summary(w, comparison);
  write_header(w, comparison);
  write_partitions(w, comparison);
  write_categories(w, comparison);
  write_dirs(w, comparison);
  write_tree_changes(w, comparison);
  write_deleted_open(w, comparison);
  write_projections(w, comparison);
  return std::move(w.out());
}

}  // namespace koru
