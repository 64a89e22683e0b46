#include "reclaim/reclaim_text.h"

#include <string_view>

#include "report/quantity.h"
#include "util/utf8.h"

namespace koru {
namespace {

// Every fixed text of the output, in one language.
struct ReclaimTexts {
  std::string_view title;
  std::string_view exclusive_definition;
  std::string_view referenced_definition;
  std::string_view system_deployment;
  std::string_view data_deployment;
  std::string_view layer;
  std::string_view snapshot;
  std::string_view in_use_mark;
  std::string_view backup_mark;
  std::string_view colon;
  std::string_view exclusive;
  std::string_view referenced;
  std::string_view separator;
  std::string_view files_after;
  std::string_view no_units;
  std::string_view repository;
  std::string_view repository_files_after;
  std::string_view total;
  std::string_view total_end;
  std::string_view how_title;
  std::string_view how_system;
  std::string_view how_others;
  std::string_view how_never;
};

constexpr ReclaimTexts kEnglish = {
    "Reclaimable space by deployment, snapshot and layer (allocated bytes)\n",
    "- exclusive: files whose every hard link lies inside the unit or the ostree repository; "
    "removing the unit frees them\n",
    "- referenced: every file of the unit, hard links counted once\n",
    "system deployment",
    "data deployment",
    "layer",
    "snapshot",
    " [in use]",
    " [backup]",
    ": ",
    "exclusive ",
    "referenced ",
    ", ",
    " files",
    "- no deployment, snapshot or layer found\n",
    "- ostree repository ",
    " files, walked for hard links only\n",
    "Removing every unit not in use would free ",
    ".\n",
    "How the space is returned:\n",
    "- system deployment: remove it with the system's own deployment tool (ostree admin), "
    "which then cleans unreferenced objects out of the repository\n",
    "- data deployment, layer, snapshot: use the system's official cleanup flow (for layers, "
    "the official auto-refresh flow, then a reboot)\n",
    "- do not delete files under these directories by hand, and never remove a unit in use\n",
};

constexpr ReclaimTexts kChinese = {
    "可回收空间（按部署、快照和 mod layer，分配字节）\n",
    "- 独占：所有硬链接都位于该单元或 ostree 仓库内的文件；删除该单元即可释放\n",
    "- 引用：该单元内的全部文件，硬链接只计一次\n",
    "系统部署",
    "数据部署",
    "mod layer",
    "快照",
    " [使用中]",
    " [备份]",
    "：",
    "独占 ",
    "引用 ",
    "，",
    " 个文件",
    "- 未找到部署、快照或 mod layer\n",
    "- ostree 仓库 ",
    " 个文件，仅用于查找硬链接\n",
    "删除所有未在使用的单元共可释放 ",
    "。\n",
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

}  // namespace

std::string render_reclaim_text(const ReclaimResult& result, ReportLanguage language) {
  const ReclaimTexts& texts = language == ReportLanguage::chinese ? kChinese : kEnglish;
  std::string out;
  out += texts.title;
  out += texts.exclusive_definition;
  out += texts.referenced_definition;
  if (result.units.empty()) {
    out += texts.no_units;
  }
  for (const ReclaimUnit& unit : result.units) {
    out += "- ";
    out += kind_text(texts, unit.kind);
    if (unit.in_use) {
      out += texts.in_use_mark;
    }
    if (unit.backup) {
      out += texts.backup_mark;
    }
    out += ' ';
    out += lossy_utf8(unit.path);
    out += texts.colon;
    out += texts.exclusive;
    out += format_bytes(unit.exclusive.physical);
    out += texts.separator;
    out += texts.referenced;
    out += format_bytes(unit.referenced.physical);
    out += texts.separator;
    out += std::to_string(unit.files);
    out += texts.files_after;
    out += '\n';
  }
  if (result.repository) {
    out += texts.repository;
    out += lossy_utf8(result.repository->path);
    out += texts.colon;
    out += std::to_string(result.repository->files);
    out += texts.repository_files_after;
  }
  out += texts.total;
  out += format_bytes(result.removable.physical);
  out += texts.total_end;
  out += texts.how_title;
  out += texts.how_system;
  out += texts.how_others;
  out += texts.how_never;
  return out;
}

}  // namespace koru
