/*
 * Holds the wording of the reclaim report as constant pairs, English first and Chinese second.
 * Whole sentences carry their own newline, while fragments are joined around a value such as a
 * path or a count. Spaces and punctuation belong to the fragments, because the two languages space
 * and punctuate differently. Changing one half of a before/after pair therefore means checking the
 * joined result in both languages.
 */
#pragma once

#include "report/localized.h"

namespace koru {

// Every fixed text of the reclaim output, in both languages. A text that
// stands before or after a value is named so.
struct ReclaimWords {
  Localized title{"Reclaimable space by deployment, snapshot and layer (allocated bytes)\n",
                  "可回收空间（按部署、快照和 mod layer，分配字节）\n"};
  // The repository's own link does not count against a unit: a file with two links, one in the
  // unit and one in the repository, is exclusive, while a file linked from two units is exclusive
  // to neither. Its blocks come back once the repository drops its link too, which is the cleaning
  // that how_system describes.
  Localized exclusive_definition{
      "- exclusive: files, directories and links whose every hard link lies inside the unit or the "
      "ostree repository; removing the unit frees them\n",
      "- 独占：所有硬链接都位于该单元或 ostree 仓库内的文件、目录和链接；删除该单元即可释放\n"};
  // A file shared by two units is referenced in both, so these figures can add up to more than the
  // disk space taken.
  Localized referenced_definition{
      "- referenced: everything in the unit (files, directories, links), each counted once however "
      "many hard links lead to it\n",
      "- 引用：该单元内的全部内容（文件、目录、链接），无论有多少硬链接，每个只计一次\n"};
  // The path stands between the two halves. Chinese puts its verb after the path, so the first
  // half is just a preposition there and the statement itself is in no_sysroot_after.
  Localized no_sysroot_before{"No ostree sysroot was found at ", "在 "};
  Localized no_sysroot_after{"; there is nothing to reclaim.\n",
                             " 未找到 ostree 系统根目录，没有可回收的空间。\n"};
  Localized system_deployment{"system deployment", "系统部署"};
  Localized data_deployment{"data deployment", "数据部署"};
  Localized layer{"layer", "mod layer"};
  Localized snapshot{"snapshot", "快照"};
  // The marks start with a space so that several can follow a name in a row. A unit known not to
  // be in use has no mark of its own.
  Localized in_use_mark{" [in use]", " [使用中]"};
  Localized use_unknown_mark{" [in use: unknown]", " [使用状态未知]"};
  Localized booted_mark{" [booted]", " [当前启动]"};
  Localized next_boot_mark{" [next boot]", " [下次启动]"};
  Localized rollback_mark{" [rollback]", " [回滚]"};
  Localized role_unknown_mark{" [next boot: unknown]", " [是否下次启动：未知]"};
  Localized backup_mark{" [backup]", " [备份]"};
  Localized pending_clean_mark{" [already scheduled for cleanup]", " [已计划清理]"};
  // version_before and subject_before each open a parenthesis that description_after closes. The
  // quotation mark opened by subject_before is not in description_after, so it has to be closed
  // along with the subject.
  Localized version_before{" (version ", "（版本 "};
  Localized subject_before{" (commit \"", "（提交 \""};
  Localized description_after{")", "）"};
  Localized colon{": ", "："};
  Localized exclusive{"exclusive ", "独占 "};
  Localized referenced{"referenced ", "引用 "};
  Localized separator{", ", "，"};
  // The singular contains its number, the plural follows one: "1 file", but "2" + " files", and
  // likewise "0 files". Chinese has no plural form, yet needs both texts to fit the same joining.
  Localized one_file{"1 file", "1 个文件"};
  Localized files_after{" files", " 个文件"};
  Localized one_directory{"1 directory", "1 个目录"};
  Localized directories_after{" directories", " 个目录"};
  Localized skipped_before{"  warning: ", "  警告："};
  Localized skipped_middle{" entries could not be read and are not counted; the first: ",
                           " 个条目无法读取，未计入；第一个："};
  // Unlike one_file, this text has no number in it: the count 1 still goes between skipped_before
  // and this.
  Localized skipped_one_middle{" entry could not be read and is not counted: ",
                               " 个条目无法读取，未计入："};
  Localized mount_points_before{"  mount points not entered (counted nowhere): ",
                                "  未进入的挂载点（不计入任何单元）："};
  // Joined after a listed path, these give "/a and 3 more", or "/a 等另外 3 个" in Chinese.
  Localized mount_points_more_before{" and ", " 等另外 "};
  Localized mount_points_more_after{" more", " 个"};
  // The changed and vanished texts match UnitOutcome::changed and UnitOutcome::vanished, the two
  // cases in which a unit has no figures to show.
  Localized changed_before{"- warning: ", "- 警告："};
  Localized changed_after{
      " changed while it was being read (it is now a link or another directory) and is left out\n",
      " 在读取期间发生变化（现在是链接或另一个目录），已略去\n"};
  Localized vanished_before{"- warning: ", "- 警告："};
  Localized vanished_after{" disappeared while it was being read and is left out\n",
                           " 在读取期间消失，已略去\n"};
  Localized no_units{"- no deployment, snapshot or layer found\n",
                     "- 未找到部署、快照或 mod layer\n"};
  Localized no_sysroot_line_before{"- no ostree sysroot found at ", "- 在 "};
  Localized no_sysroot_line_after{"\n", " 未找到 ostree 系统根目录\n"};
  Localized repository{"- ostree repository ", "- ostree 仓库 "};
  Localized repository_files_after{", walked for hard links only\n", "，仅用于查找硬链接\n"};
  Localized total{"Removing every unit not in use would free ", "删除所有未在使用的单元共可释放 "};
  // Skipped entries can only add to the space freed, hence "at least"; total_incomplete_end gives
  // the reason after the amount.
  Localized total_at_least{"Removing every unit not in use would free at least ",
                           "删除所有未在使用的单元至少可释放 "};
  Localized total_end{".\n", "。\n"};
  Localized total_incomplete_end{" (some entries could not be read).\n",
                                 "（有些条目无法读取）。\n"};
  Localized next_boot_left_out{
      "The next boot's deployment is left out of this total: removing it is not a cleanup.\n",
      "下次启动的部署不计入此总计：删除它不属于清理。\n"};
  // This concerns system deployments alone; the wording leaves data deployments, layers and
  // snapshots in the total.
  Localized unknown_roles_left_out{
      "System deployments not in use are left out of this total: the boot loader entries could "
      "not all be read, so any of them may be the next boot's.\n",
      "未在使用的系统部署不计入此总计：引导项未能全部读取，其中任何一个都可能是下次启动的部署。\n"};
  // The reason goes inside the parentheses, so it must be a phrase without a final period, like
  // the overlay text that mark_units_in_use returns.
  Localized no_total_before{"No total is given: it is unknown which units are in use (",
                            "不给出总计：无法确定哪些单元正在使用（"};
  Localized no_total_after{").\n", "）。\n"};
  Localized how_title{"How the space is returned:\n", "释放空间的方式：\n"};
  Localized how_system{
      "- system deployment: remove it with the system's own deployment tool (ostree admin), "
      "which then cleans unreferenced objects out of the repository\n",
      "- 系统部署：使用系统自带的部署工具（ostree "
      "admin）移除，之后它会从仓库中清理不再引用的对象\n"};
  Localized how_others{
      "- data deployment, layer, snapshot: use the system's official cleanup flow (for layers, "
      "the official auto-refresh flow, then a reboot)\n",
      "- 数据部署、mod layer、快照：使用系统官方的清理流程（mod "
      "layer：官方自动刷新流程，然后重启）\n"};
  Localized how_never{
      "- do not delete files under these directories by hand, and never remove a unit in use\n",
      "- 不要手动删除这些目录下的文件，也不要移除使用中的单元\n"};
};

// Built from the defaults above alone, so a new text needs both languages in its own initializer,
// as constant expressions.
inline constexpr ReclaimWords kReclaimWords{};

}  // namespace koru
