#include "reclaim/reclaim_text.h"

#include <gtest/gtest.h>

namespace koru {
namespace {

ReclaimResult sample() {
  ReclaimResult result;
  result.units.push_back(ReclaimUnit{UnitKind::system_deployment,
                                     "/sysroot/ostree/deploy/zenlar/deploy/b.0", false, false, 4121,
                                     ByteCounts{66060288, 1}, ByteCounts{3670016, 1}});
  result.units.push_back(ReclaimUnit{UnitKind::system_deployment,
                                     "/sysroot/ostree/deploy/zenlar/deploy/a.0", true, false, 2977,
                                     ByteCounts{1536, 1}, ByteCounts{1024, 1}});
  result.units.push_back(ReclaimUnit{UnitKind::layer, "/persistent/overlay/data/x\xff.bak", false,
                                     true, 1, ByteCounts{512, 1}, ByteCounts{0, 0}});
  result.units.push_back(
      ReclaimUnit{UnitKind::data_deployment, "/persistent/ostree/data/d", true, false, 0, {}, {}});
  result.units.push_back(
      ReclaimUnit{UnitKind::snapshot, "/persistent/ostree/snapshot/1", false, false, 2, {}, {}});
  result.repository = ReclaimRepository{"/sysroot/ostree/repo", 5000};
  result.removable = ByteCounts{3758096384, 1};
  return result;
}

TEST(ReclaimText, English) {
  EXPECT_EQ(
      render_reclaim_text(sample(), ReportLanguage::english),
      "Reclaimable space by deployment, snapshot and layer (allocated bytes)\n"
      "- exclusive: files whose every hard link lies inside the unit or the ostree repository; "
      "removing the unit frees them\n"
      "- referenced: every file of the unit, hard links counted once\n"
      "- system deployment /sysroot/ostree/deploy/zenlar/deploy/b.0: exclusive 3.50 MiB, "
      "referenced 63.00 MiB, 4121 files\n"
      "- system deployment [in use] /sysroot/ostree/deploy/zenlar/deploy/a.0: exclusive 1.00 KiB, "
      "referenced 1.50 KiB, 2977 files\n"
      "- layer [backup] /persistent/overlay/data/x\xef\xbf\xbd.bak: exclusive 0 B, referenced 512 "
      "B, "
      "1 files\n"
      "- data deployment [in use] /persistent/ostree/data/d: exclusive 0 B, referenced 0 B, 0 "
      "files\n"
      "- snapshot /persistent/ostree/snapshot/1: exclusive 0 B, referenced 0 B, 2 files\n"
      "- ostree repository /sysroot/ostree/repo: 5000 files, walked for hard links only\n"
      "Removing every unit not in use would free 3.50 GiB.\n"
      "How the space is returned:\n"
      "- system deployment: remove it with the system's own deployment tool (ostree admin), which "
      "then cleans unreferenced objects out of the repository\n"
      "- data deployment, layer, snapshot: use the system's official cleanup flow (for layers, the "
      "official auto-refresh flow, then a reboot)\n"
      "- do not delete files under these directories by hand, and never remove a unit in use\n");
}

TEST(ReclaimText, Chinese) {
  EXPECT_EQ(
      render_reclaim_text(sample(), ReportLanguage::chinese),
      "可回收空间（按部署、快照和 mod layer，分配字节）\n"
      "- 独占：所有硬链接都位于该单元或 ostree 仓库内的文件；删除该单元即可释放\n"
      "- 引用：该单元内的全部文件，硬链接只计一次\n"
      "- 系统部署 /sysroot/ostree/deploy/zenlar/deploy/b.0：独占 3.50 MiB，引用 63.00 MiB，"
      "4121 个文件\n"
      "- 系统部署 [使用中] /sysroot/ostree/deploy/zenlar/deploy/a.0：独占 1.00 KiB，"
      "引用 1.50 KiB，2977 个文件\n"
      "- mod layer [备份] /persistent/overlay/data/x\xef\xbf\xbd.bak：独占 0 B，引用 512 B，1 "
      "个文件\n"
      "- 数据部署 [使用中] /persistent/ostree/data/d：独占 0 B，引用 0 B，0 个文件\n"
      "- 快照 /persistent/ostree/snapshot/1：独占 0 B，引用 0 B，2 个文件\n"
      "- ostree 仓库 /sysroot/ostree/repo：5000 个文件，仅用于查找硬链接\n"
      "删除所有未在使用的单元共可释放 3.50 GiB。\n"
      "释放空间的方式：\n"
      "- 系统部署：使用系统自带的部署工具（ostree admin）移除，之后它会从仓库中清理不再引用的对象\n"
      "- 数据部署、mod layer、快照：使用系统官方的清理流程（mod "
      "layer：官方自动刷新流程，然后重启）\n"
      "- 不要手动删除这些目录下的文件，也不要移除使用中的单元\n");
}

TEST(ReclaimText, NothingFound) {
  const std::string text = render_reclaim_text(ReclaimResult{}, ReportLanguage::english);
  EXPECT_NE(text.find("- no deployment, snapshot or layer found\n"), std::string::npos);
  EXPECT_NE(text.find("Removing every unit not in use would free 0 B.\n"), std::string::npos);
  EXPECT_EQ(text.find("repository"), text.find("repository;"));
}

TEST(ReclaimText, NamesNoDeletingCommand) {
  for (ReportLanguage language : {ReportLanguage::english, ReportLanguage::chinese}) {
    const std::string text = render_reclaim_text(sample(), language);
    for (const char* word : {"rm -", "rm /", "undeploy", "prune", "rmdir", "unlink"}) {
      EXPECT_EQ(text.find(word), std::string::npos) << word;
    }
  }
}

}  // namespace
}  // namespace koru
