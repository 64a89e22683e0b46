#pragma once

#include <string>
#include <string_view>

#include "report/localized.h"
#include "report/report_language.h"

namespace koru {

// The words of the comparison, in both languages.
struct DiffWords {
  Localized title{"KORU scan comparison", "KORU 扫描对比"};
  Localized summary{"summary", "摘要"};
  Localized unknown{"unknown", "未知"};
  Localized old_scan{"old scan", "旧扫描"};
  Localized new_scan{"new scan", "新扫描"};
  Localized interval{"interval", "间隔"};
  Localized scan_mode{"scan mode", "扫描模式"};
  Localized scanned_files{"scanned files", "扫描文件数"};
  Localized warning{"warning", "警告"};
  Localized old_newer{"the old scan is newer than the new one; are the arguments swapped?",
                      "旧扫描晚于新扫描，参数顺序是否颠倒？"};
  Localized same_time{"both scans were taken at the same time; are the two documents of one scan?",
                      "两次扫描的时间相同，两个文档是否来自同一次扫描？"};
  Localized modes_differ{"the scan modes differ, so the scans cover different trees",
                         "两次扫描的扫描模式不同，扫描范围不一致"};
  Localized partitions_section{"partitions", "分区"};
  Localized no_partitions{"no partition info", "无分区信息"};
  Localized categories_section{"categories", "分类"};
  Localized directories_section{"directories", "目录"};
  Localized no_data{"no data", "无数据"};
  Localized projections_section{"projections", "预测"};
  Localized no_projections{"no projections", "无预测"};
  Localized no_projection{"no projection", "无预测"};
  Localized unknown_time{"a scan time is unknown", "扫描时间未知"};
  Localized not_older{"the old scan is not older than the new one", "旧扫描并不早于新扫描"};
  Localized under_an_hour{"the scans are less than an hour apart", "两次扫描间隔不足一小时"};
  Localized nothing_grew{"no partition grew", "没有分区增长"};
  Localized unchanged{"unchanged", "未变化"};
  Localized unchanged_directories{"unchanged directories", "未变化的目录"};
  Localized added{"added", "新增"};
  Localized gone{"gone", "已消失"};
  Localized used{"used", "已用"};
  Localized available{"avail", "可用"};
  Localized total{"total", "总量"};
  Localized category{"category", "分类"};
  Localized mount{"mount", "挂载点"};
  Localized physical{"physical", "物理"};
  Localized logical{"logical", "逻辑"};
  Localized not_listed{"not in the top lists", "不在 Top 列表中"};
  Localized biggest_growth{"biggest growth", "增长最多"};
  Localized none{"none", "无"};
  Localized directory_kind{"directory", "目录"};
  Localized category_kind{"category", "分类"};
  Localized partition_kind{"partition", "分区"};
  Localized tree_changes_section{"largest changes at any depth", "各层级最大变化"};
  Localized deleted_open_section{"deleted files still held", "仍被占用的已删除文件"};
  Localized no_deleted_open_change{"no change", "无变化"};
  Localized file_kind{"file", "文件"};
  Localized below_cut{"below the cut", "低于阈值"};
  Localized outside_scan{"not scanned", "未扫描"};
  Localized at_least{"at least ", "至少 "};
  Localized over_the_cut{" over the cut", "，仅计超过阈值的部分"};
  Localized change_unknown{"change unknown", "变化未知"};
  Localized old_tree_missing{
      "only the new document has a tree, so there are no changes at any depth: the old scan was "
      "taken without --tree",
      "只有新文档含有目录树，因此没有各层级变化：旧扫描未使用 --tree"};
  Localized new_tree_missing{
      "only the old document has a tree, so there are no changes at any depth: the new scan was "
      "taken without --tree",
      "只有旧文档含有目录树，因此没有各层级变化：新扫描未使用 --tree"};
  Localized grows_fastest{" grows fastest", " 增长最快"};
  Localized grew_most{" grew most", " 增长量最大"};
  // When the new free space runs out at the partition's rate.
  Localized full_already{"full already", "已写满"};
  Localized full_within_an_hour{"full within an hour at this rate", "按此速度一小时内写满"};
  Localized full_within_a_day{"full within a day at this rate", "按此速度一天内写满"};
  Localized full_beyond_a_year{"full in more than a year at this rate", "按此速度一年以上才会写满"};

  // The punctuation between the parts of a line: ASCII with spaces in
  // English, full-width in Chinese.
  Localized colon{": ", "："};
  Localized comma{", ", "，"};
  Localized semicolon{"; ", "；"};
  Localized open{" (", "（"};  // before an aside, its space included
  Localized close{")", "）"};  // after it
  Localized list{", ", "、"};  // between the items of a list

  // The units of an interval, after a count of one and after any other.
  Localized day{"day", "天"};
  Localized days{"days", "天"};
  Localized hours{"h", "小时"};
  Localized minutes{"min", "分钟"};
  Localized seconds{"s", "秒"};
};

inline constexpr DiffWords kDiffWords{};

// A growth rate per day: "+917.33 MiB per day" / "每天 +917.33 MiB".
std::string per_day_text(ReportLanguage language, std::string_view rate);

// When the free space runs out in about `days` whole days (written out):
// "full in about 9 days at this rate".
std::string full_in_days_text(ReportLanguage language, std::string_view days);

// That no change at any depth reaches `cut`.
std::string no_tree_change_text(ReportLanguage language, std::string_view cut);

// That the two trees were cut at `old_cut` and `new_cut` and are compared at `cut`.
std::string tree_cuts_differ_text(ReportLanguage language, std::string_view old_cut,
                                  std::string_view new_cut, std::string_view cut);

}  // namespace koru
