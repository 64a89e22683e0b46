#include "reclaim/reclaim_text.h"

#include <string_view>

#include "reclaim/escaped_text.h"
#include "report/quantity.h"

namespace koru {
namespace {

// Mount points listed on a unit's line before the rest are only counted.
constexpr std::size_t kMountPointsShown = 5;

// Every fixed text of the output, in one language.
struct ReclaimTexts {
  std::string_view title;
  std::string_view exclusive_definition;
  std::string_view referenced_definition;
  std::string_view no_sysroot_before;
  std::string_view no_sysroot_after;
  std::string_view system_deployment;
  std::string_view data_deployment;
  std::string_view layer;
  std::string_view snapshot;
  std::string_view in_use_mark;
  std::string_view use_unknown_mark;
  std::string_view booted_mark;
  std::string_view next_boot_mark;
  std::string_view rollback_mark;
  std::string_view role_unknown_mark;
  std::string_view backup_mark;
  std::string_view pending_clean_mark;
  std::string_view version_before;
  std::string_view subject_before;
  std::string_view description_after;
  std::string_view colon;
  std::string_view exclusive;
  std::string_view referenced;
  std::string_view separator;
  std::string_view one_file;
  std::string_view files_after;
  std::string_view one_directory;
  std::string_view directories_after;
  std::string_view skipped_before;
  std::string_view skipped_middle;
  std::string_view skipped_one_middle;
  std::string_view mount_points_before;
  std::string_view mount_points_more_before;
  std::string_view mount_points_more_after;
  std::string_view changed_before;
  std::string_view changed_after;
  std::string_view vanished_before;
  std::string_view vanished_after;
  std::string_view no_units;
  std::string_view no_sysroot_line_before;
  std::string_view no_sysroot_line_after;
  std::string_view repository;
  std::string_view repository_files_after;
  std::string_view total;
  std::string_view total_at_least;
  std::string_view total_end;
  std::string_view total_incomplete_end;
  std::string_view next_boot_left_out;
  std::string_view unknown_roles_left_out;
  std::string_view no_total_before;
  std::string_view no_total_after;
  std::string_view how_title;
  std::string_view how_system;
  std::string_view how_others;
  std::string_view how_never;
};

constexpr ReclaimTexts kEnglish = {
    "Reclaimable space by deployment, snapshot and layer (allocated bytes)\n",
    "- exclusive: files, directories and links whose every hard link lies inside the unit or the "
    "ostree repository; removing the unit frees them\n",
    "- referenced: everything in the unit (files, directories, links), each counted once however "
    "many hard links lead to it\n",
    "No ostree sysroot was found at ",
    "; there is nothing to reclaim.\n",
    "system deployment",
    "data deployment",
    "layer",
    "snapshot",
    " [in use]",
    " [in use: unknown]",
    " [booted]",
    " [next boot]",
    " [rollback]",
    " [next boot: unknown]",
    " [backup]",
    " [already scheduled for cleanup]",
    " (version ",
    " (commit \"",
    ")",
    ": ",
    "exclusive ",
    "referenced ",
    ", ",
    "1 file",
    " files",
    "1 directory",
    " directories",
    "  warning: ",
    " entries could not be read and are not counted; the first: ",
    " entry could not be read and is not counted: ",
    "  mount points not entered (counted nowhere): ",
    " and ",
    " more",
    "- warning: ",
    " changed while it was being read (it is now a link or another directory) and is left out\n",
    "- warning: ",
    " disappeared while it was being read and is left out\n",
    "- no deployment, snapshot or layer found\n",
    "- no ostree sysroot found at ",
    "\n",
    "- ostree repository ",
    ", walked for hard links only\n",
    "Removing every unit not in use would free ",
    "Removing every unit not in use would free at least ",
    ".\n",
    " (some entries could not be read).\n",
    "The next boot's deployment is left out of this total: removing it is not a cleanup.\n",
    "System deployments not in use are left out of this total: the boot loader entries could "
    "not all be read, so any of them may be the next boot's.\n",
    "No total is given: it is unknown which units are in use (",
    ").\n",
    "How the space is returned:\n",
    "- system deployment: remove it with the system's own deployment tool (ostree admin), "
    "which then cleans unreferenced objects out of the repository\n",
    "- data deployment, layer, snapshot: use the system's official cleanup flow (for layers, "
    "the official auto-refresh flow, then a reboot)\n",
    "- do not delete files under these directories by hand, and never remove a unit in use\n",
};

constexpr ReclaimTexts kChinese = {
    "可回收空间（按部署、快照和 mod layer，分配字节）\n",
    "- 独占：所有硬链接都位于该单元或 ostree 仓库内的文件、目录和链接；删除该单元即可释放\n",
    "- 引用：该单元内的全部内容（文件、目录、链接），无论有多少硬链接，每个只计一次\n",
    "在 ",
    " 未找到 ostree 系统根目录，没有可回收的空间。\n",
    "系统部署",
    "数据部署",
    "mod layer",
    "快照",
    " [使用中]",
    " [使用状态未知]",
    " [当前启动]",
    " [下次启动]",
    " [回滚]",
    " [是否下次启动：未知]",
    " [备份]",
    " [已计划清理]",
    "（版本 ",
    "（提交 \"",
    "）",
    "：",
    "独占 ",
    "引用 ",
    "，",
    "1 个文件",
    " 个文件",
    "1 个目录",
    " 个目录",
    "  警告：",
    " 个条目无法读取，未计入；第一个：",
    " 个条目无法读取，未计入：",
    "  未进入的挂载点（不计入任何单元）：",
    " 等另外 ",
    " 个",
    "- 警告：",
    " 在读取期间发生变化（现在是链接或另一个目录），已略去\n",
    "- 警告：",
    " 在读取期间消失，已略去\n",
    "- 未找到部署、快照或 mod layer\n",
    "- 在 ",
    " 未找到 ostree 系统根目录\n",
    "- ostree 仓库 ",
    "，仅用于查找硬链接\n",
    "删除所有未在使用的单元共可释放 ",
    "删除所有未在使用的单元至少可释放 ",
    "。\n",
    "（有些条目无法读取）。\n",
    "下次启动的部署不计入此总计：删除它不属于清理。\n",
    "未在使用的系统部署不计入此总计：引导项未能全部读取，其中任何一个都可能是下次启动的部署。\n",
    "不给出总计：无法确定哪些单元正在使用（",
    "）。\n",
    "释放空间的方式：\n",
    "- 系统部署：使用系统自带的部署工具（ostree admin）移除，之后它会从仓库中清理不再引用的对象\n",
    "- 数据部署、mod layer、快照：使用系统官方的清理流程（mod "
    "layer：官方自动刷新流程，然后重启）\n",
    "- 不要手动删除这些目录下的文件，也不要移除使用中的单元\n",
};

std::string_view kind_text(const ReclaimTexts& texts, UnitKind kind) {
  switch (kind) {
    case UnitKind::system_deployment:
      return texts.system_deployment;
    case UnitKind::data_deployment:
      return texts.data_deployment;
    case UnitKind::layer:
      return texts.layer;
    case UnitKind::snapshot:
      return texts.snapshot;
  }
  return texts.system_deployment;
}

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
void append_gaps(std::string& out, const ReclaimTexts& texts, const WalkGaps& gaps) {
  if (gaps.incomplete()) {
    out += texts.skipped_before;
    out += std::to_string(gaps.skipped);
    out += gaps.skipped == 1 ? texts.skipped_one_middle : texts.skipped_middle;
    out += escaped_text(gaps.first_skipped_path);
    out += texts.colon;
    out += gaps.first_skipped_error;
    out += '\n';
  }
  if (!gaps.mount_points.empty()) {
    out += texts.mount_points_before;
    const std::size_t shown = std::min(gaps.mount_points.size(), kMountPointsShown);
    for (std::size_t i = 0; i < shown; ++i) {
      if (i != 0) {
        out += texts.separator;
      }
      out += escaped_text(gaps.mount_points[i]);
    }
    if (shown < gaps.mount_points.size()) {
      out += texts.mount_points_more_before;
      out += std::to_string(gaps.mount_points.size() - shown);
      out += texts.mount_points_more_after;
    }
    out += '\n';
  }
}

void append_unit(std::string& out, const ReclaimTexts& texts, const ReclaimUnit& unit) {
  out += "- ";
  out += kind_text(texts, unit.kind);
  if (unit.in_use == UseState::in_use) {
    out += texts.in_use_mark;
  } else if (unit.in_use == UseState::unknown) {
    out += texts.use_unknown_mark;
  }
  const DeploymentInfo& deployment = unit.deployment;
  if (deployment.booted) {
    out += texts.booted_mark;
  }
  if (deployment.next_boot) {
    out += texts.next_boot_mark;
  }
  if (deployment.rollback) {
    out += texts.rollback_mark;
  }
  if (deployment.role_unknown) {
    out += texts.role_unknown_mark;
  }
  if (unit.backup) {
    out += texts.backup_mark;
  }
  if (unit.pending_clean) {
    out += texts.pending_clean_mark;
  }
  out += ' ';
  out += escaped_text(unit.path);
  if (deployment.version && !deployment.version->empty()) {
    out += texts.version_before;
    out += escaped_text(*deployment.version);
    out += texts.description_after;
  } else if (deployment.subject && !deployment.subject->empty()) {
    // Quotes inside the subject are escaped so that the quoted text ends
    // where the subject does.
    out += texts.subject_before;
    for (const char c : escaped_text(*deployment.subject)) {
      if (c == '"') {
        out += '\\';
      }
      out += c;
    }
    out += '"';
    out += texts.description_after;
  }
  out += texts.colon;
  out += texts.exclusive;
  out += format_bytes(unit.exclusive.physical);
  out += texts.separator;
  out += texts.referenced;
  out += format_bytes(unit.referenced.physical);
  out += texts.separator;
  append_count(out, unit.files, texts.one_file, texts.files_after);
  out += texts.separator;
  append_count(out, unit.directories, texts.one_directory, texts.directories_after);
  out += '\n';
  append_gaps(out, texts, unit.gaps);
}

void append_total(std::string& out, const ReclaimTexts& texts, const ReclaimResult& result) {
  if (!result.total) {
    out += texts.no_total_before;
    out += result.use_unknown;
    out += texts.no_total_after;
    return;
  }
  const ReclaimTotal& total = *result.total;
  out += total.complete ? texts.total : texts.total_at_least;
  out += format_bytes(total.exclusive.physical);
  out += total.complete ? texts.total_end : texts.total_incomplete_end;
  if (total.leaves_out_next_boot) {
    out += texts.next_boot_left_out;
  }
  if (total.leaves_out_unknown_roles) {
    out += texts.unknown_roles_left_out;
  }
}

}  // namespace

std::string render_reclaim_text(const ReclaimResult& result, ReportLanguage language) {
  const ReclaimTexts& texts = language == ReportLanguage::chinese ? kChinese : kEnglish;
  std::string out;
  if (!result.sysroot_found && result.units.empty() && result.left_out.empty()) {
    out += texts.no_sysroot_before;
    out += escaped_text(result.sysroot);
    out += texts.no_sysroot_after;
    return out;
  }
  out += texts.title;
  out += texts.exclusive_definition;
  out += texts.referenced_definition;
  if (!result.sysroot_found) {
    out += texts.no_sysroot_line_before;
    out += escaped_text(result.sysroot);
    out += texts.no_sysroot_line_after;
  }
  if (result.units.empty() && result.left_out.empty()) {
    out += texts.no_units;
  }
  for (const ReclaimUnit& unit : result.units) {
    append_unit(out, texts, unit);
  }
  for (const LeftOutUnit& unit : result.left_out) {
    const bool changed = unit.reason == LeftOutReason::changed;
    out += changed ? texts.changed_before : texts.vanished_before;
    out += kind_text(texts, unit.kind);
    out += ' ';
    out += escaped_text(unit.path);
    out += changed ? texts.changed_after : texts.vanished_after;
  }
  if (result.repository) {
    out += texts.repository;
    out += escaped_text(result.repository->path);
    out += texts.colon;
    append_count(out, result.repository->files, texts.one_file, texts.files_after);
    out += texts.repository_files_after;
    append_gaps(out, texts, result.repository->gaps);
  }
  append_total(out, texts, result);
  out += texts.how_title;
  out += texts.how_system;
  out += texts.how_others;
  out += texts.how_never;
  return out;
}

}  // namespace koru
