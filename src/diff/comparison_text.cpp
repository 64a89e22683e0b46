#include "diff/comparison_text.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "diff/byte_delta.h"
#include "report/category_label.h"
#include "report/quantity.h"
#include "util/utf8.h"

namespace koru {
namespace {

// One text per language.
struct Label {
  std::string_view english;
  std::string_view chinese;
};

constexpr Label kTitle{"KORU scan comparison", "KORU 扫描对比"};
constexpr Label kUnknown{"unknown", "未知"};
constexpr Label kOldScan{"old scan", "旧扫描"};
constexpr Label kNewScan{"new scan", "新扫描"};
constexpr Label kInterval{"interval", "间隔"};
constexpr Label kScanMode{"scan mode", "扫描模式"};
constexpr Label kScannedFiles{"scanned files", "扫描文件数"};
constexpr Label kOldNotOlder{
    "warning: the old scan is not older than the new one; are the arguments swapped?",
    "警告: 旧扫描并不早于新扫描, 参数顺序是否颠倒?"};
constexpr Label kModesDiffer{"warning: the scan modes differ, so the scans cover different trees",
                             "警告: 两次扫描的扫描模式不同, 扫描范围不一致"};
constexpr Label kPartitionsSection{"partitions", "分区"};
constexpr Label kNoPartitions{"no partition info", "无分区信息"};
constexpr Label kCategoriesSection{"categories", "分类"};
constexpr Label kDirectoriesSection{"directories", "目录"};
constexpr Label kNoData{"no data", "无数据"};
constexpr Label kProjectionsSection{"projections", "预测"};
constexpr Label kNoProjections{"no projections", "无预测"};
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
constexpr Label kFileKind{"file", "文件"};
constexpr Label kBelowCut{"below the cut", "低于阈值"};
constexpr Label kOutsideScan{"not scanned", "未扫描"};

constexpr std::string_view kArrow = " → ";

class Writer {
 public:
  explicit Writer(ReportLanguage language) : m_language(language) {}

  std::string_view text(const Label& label) const {
    return m_language == ReportLanguage::english ? label.english : label.chinese;
  }

  void fact(const Label& label, std::string_view value) {
    m_out += text(label);
    m_out += ": ";
    m_out += value;
    m_out += '\n';
  }

  void section(const Label& label) {
    m_out += "\n[";
    m_out += text(label);
    m_out += "]\n";
  }

  void item(std::string_view text) {
    m_out += "- ";
    m_out += text;
    m_out += '\n';
  }

  // "- label: value"
  void labelled_item(const Label& label, std::string_view value) {
    m_out += "- ";
    fact(label, value);
  }

  std::string& out() { return m_out; }
  ReportLanguage language() const { return m_language; }

 private:
  ReportLanguage m_language;
  std::string m_out;
};

std::string_view or_fallback(std::string_view value, std::string_view fallback) {
  return is_blank(value) ? fallback : value;
}

// "old → new (change)" for a byte count known on both sides.
std::string bytes_change(std::uint64_t old_bytes, std::uint64_t new_bytes, std::int64_t delta) {
  std::string text = format_bytes(old_bytes);
  text += kArrow;
  text += format_bytes(new_bytes);
  text += " (";
  text += format_byte_delta(delta);
  text += ')';
  return text;
}

// A whole number with its sign: "+7908", "-12", "0".
std::string signed_count(std::int64_t value) {
  return value > 0 ? "+" + std::to_string(value) : std::to_string(value);
}

// The interval's magnitude in days and hours; the warning line says when it runs backwards.
std::string interval_text(const Writer& w, std::int64_t seconds) {
  const std::uint64_t magnitude = delta_magnitude(seconds);
  const std::uint64_t days = magnitude / 86400;
  const std::uint64_t hours = magnitude % 86400 / 3600;
  if (w.language() == ReportLanguage::chinese) {
    return std::to_string(days) + " 天 " + std::to_string(hours) + " 小时";
  }
  return std::to_string(days) + (days == 1 ? " day " : " days ") + std::to_string(hours) +
         (hours == 1 ? " hour" : " hours");
}

void write_header(Writer& w, const ScanComparison& comparison) {
  std::string& out = w.out();
  out += w.text(kTitle);
  out += "\n==========================\n";
  w.fact(kOldScan, or_fallback(comparison.old_scan.timestamp, w.text(kUnknown)));
  w.fact(kNewScan, or_fallback(comparison.new_scan.timestamp, w.text(kUnknown)));
  w.fact(kInterval, comparison.interval_seconds ? interval_text(w, *comparison.interval_seconds)
                                                : std::string(w.text(kUnknown)));
  if (comparison.old_not_older) {
    out += w.text(kOldNotOlder);
    out += '\n';
  }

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
  if (comparison.scan_modes_differ) {
    out += w.text(kModesDiffer);
    out += '\n';
  }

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
      value += " (" + signed_count(change) + ")";
    }
    w.fact(kScannedFiles, value);
  }
}

// "used 1.00 GiB / 10.00 GiB, avail 9.00 GiB" for a partition known on one side.
std::string one_sided_partition(const Writer& w, const PartitionFigures& figures) {
  std::string text(w.text(kUsed));
  text += ' ';
  text += format_bytes(figures.used);
  text += " / ";
  text += format_bytes(figures.total);
  text += ", ";
  text += w.text(kAvailable);
  text += ' ';
  text += format_bytes(figures.available);
  return text;
}

bool unchanged(const PartitionFigures& a, const PartitionFigures& b) {
  return a.total == b.total && a.used == b.used && a.available == b.available;
}

// Appends `name` to a ", "-separated list.
void append_listed(std::string& list, std::string_view name) {
  if (!list.empty()) {
    list += ", ";
  }
  list += name;
}

void write_partitions(Writer& w, const ScanComparison& comparison) {
  w.section(kPartitionsSection);
  if (comparison.partitions.empty()) {
    w.item(w.text(kNoPartitions));
    return;
  }
  std::string unchanged_mounts;
  for (const PartitionChange& change : comparison.partitions) {
    const std::string_view mount = or_fallback(change.mount, "-");
    std::string line(mount);
    line += ": ";
    if (!change.old_figures || !change.new_figures) {
      line += w.text(change.new_figures ? kAdded : kGone);
      line += ", ";
      line +=
          one_sided_partition(w, change.new_figures ? *change.new_figures : *change.old_figures);
      w.item(line);
      continue;
    }
    const PartitionFigures& before = *change.old_figures;
    const PartitionFigures& after = *change.new_figures;
    if (unchanged(before, after)) {
      append_listed(unchanged_mounts, mount);
      continue;
    }
    line += w.text(kUsed);
    line += ' ';
    line += bytes_change(before.used, after.used, *change.used_delta);
    line += ", ";
    line += w.text(kAvailable);
    line += ' ';
    line += bytes_change(before.available, after.available,
                         byte_delta(before.available, after.available));
    line += ", ";
    line += w.text(kTotal);
    line += ' ';
    line += bytes_change(before.total, after.total, byte_delta(before.total, after.total));
    w.item(line);
  }
  if (!unchanged_mounts.empty()) {
    w.labelled_item(kUnchanged, unchanged_mounts);
  }
}

void write_categories(Writer& w, const ScanComparison& comparison) {
  w.section(kCategoriesSection);
  std::string unchanged_categories;
  for (const CategoryChange& change : comparison.categories) {
    const std::string_view label = category_label(change.name, w.language());
    if (change.physical_delta == 0 && change.logical_delta == 0) {
      append_listed(unchanged_categories, label);
      continue;
    }
    std::string line(label);
    line += '(';
    line += category_name(change.name);
    line += "): ";
    line += bytes_change(change.old_physical, change.new_physical, change.physical_delta);
    line += ", ";
    line += w.text(kLogical);
    line += ' ';
    line += bytes_change(change.old_logical, change.new_logical, change.logical_delta);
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
  if (delta) {
    text += " (";
    text += format_byte_delta(*delta);
    text += ')';
  }
  return text;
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
    line += format_byte_delta(change.physical_delta);
    line += ')';
    w.item(line);
  }
}

// "full in about N days at this rate", N rounded to a whole day.
std::string projection_text(const Writer& w, double days) {
  const bool chinese = w.language() == ReportLanguage::chinese;
  if (days < 1.0) {
    return chinese ? "按此速度一天内写满" : "full within a day at this rate";
  }
  const std::string count = format_fixed(days, 0);
  if (chinese) {
    return "按此速度约 " + count + " 天后写满";
  }
  return "full in about " + count + (count == "1" ? " day" : " days") + " at this rate";
}

void write_projections(Writer& w, const ScanComparison& comparison) {
  w.section(kProjectionsSection);
  bool any = false;
  for (const PartitionChange& change : comparison.partitions) {
    if (!change.days_to_full) {
      continue;
    }
    any = true;
    std::string line(or_fallback(change.mount, "-"));
    line += ": ";
    line += projection_text(w, *change.days_to_full);
    w.item(line);
  }
  if (!any) {
    w.item(w.text(kNoProjections));
  }
}

// The largest physical growth among the directories of the trees, else of
// the top lists, else among the categories, else the largest growth of
// `used` among the partitions.
void write_summary(Writer& w, const ScanComparison& comparison) {
  const Label* kind = nullptr;
  std::string_view name;
  std::int64_t growth = 0;
  // The trees name the deepest directory that grew, where the top lists can
  // only name a first-level one.
  if (comparison.tree) {
    for (const TreeChange& change : comparison.tree->changes) {
      if (change.is_directory && change.physical_delta > growth) {
        kind = &kDirectoryKind;
        name = change.path;
        growth = change.physical_delta;
      }
    }
  }
  for (const DirChange& change : comparison.dirs) {
    if (kind != nullptr) {
      break;
    }
    if (change.physical_delta && *change.physical_delta > growth) {
      kind = &kDirectoryKind;
      name = change.path;
      growth = *change.physical_delta;
    }
  }
  if (kind == nullptr) {
    for (const CategoryChange& change : comparison.categories) {
      if (change.physical_delta > growth) {
        kind = &kCategoryKind;
        name = category_label(change.name, w.language());
        growth = change.physical_delta;
      }
    }
  }
  if (kind == nullptr) {
    for (const PartitionChange& change : comparison.partitions) {
      if (change.used_delta && *change.used_delta > growth) {
        kind = &kPartitionKind;
        name = or_fallback(change.mount, "-");
        growth = *change.used_delta;
      }
    }
  }
  w.out() += '\n';
  if (kind == nullptr) {
    w.fact(kBiggestGrowth, w.text(kNone));
    return;
  }
  std::string value(w.text(*kind));
  value += ' ';
  value += name;
  value += " (";
  value += format_byte_delta(growth);
  value += ')';
  w.fact(kBiggestGrowth, value);
}

}  // namespace

std::string render_comparison_text(const ScanComparison& comparison, ReportLanguage language) {
  Writer w(language);
  write_header(w, comparison);
  write_partitions(w, comparison);
  write_categories(w, comparison);
  write_dirs(w, comparison);
  write_tree_changes(w, comparison);
  write_projections(w, comparison);
  write_summary(w, comparison);
  return std::move(w.out());
}

}  // namespace koru
