#include "report/advice_rules.h"

#include <array>

namespace koru {
namespace {

using enum AdviceLevel;
using enum AdviceMatch;

// More particular places come before the places that hold them.
constexpr std::array<AdviceRule, 21> kRules = {{
    {"/home/*/.cache/thumbnails",
     place,
     safe,
     {"thumbnails are made again when needed: delete them", "缩略图会在需要时重新生成：可以删除"},
     ""},
    {"/home/*/.cache/*",
     place,
     safe,
     {"an application cache: close the application, then delete it",
      "应用程序缓存：先关闭该程序，再删除"},
     ""},
    {"/home/*/.local/share/Trash",
     place,
     safe,
     {"the Trash: empty it", "回收站：清空即可"},
     "gio trash --empty"},
    {"/var/log/journal",
     place,
     safe,
     {"the system journal: shrink it to the size you want", "系统日志：按需要的大小缩减"},
     "journalctl --vacuum-size=500M"},
    {"/var/lib/systemd/coredump",
     place,
     confirm,
     {"core dumps of crashed programs: delete those no one needs for debugging",
      "崩溃程序的核心转储：删除不再用于调试的部分"},
     "coredumpctl list"},
    {"/var/tmp",
     stale_contents,
     confirm,
     {"untouched for more than a week: delete it once nothing uses it",
      "超过一周未改动：确认无程序使用后删除"},
     ""},
    {"/tmp",
     stale_contents,
     confirm,
     {"untouched for more than a week: delete it once nothing uses it",
      "超过一周未改动：确认无程序使用后删除"},
     ""},
    {"/var/lib/containers",
     place,
     confirm,
     {"container images and storage: remove what no container uses",
      "容器镜像与存储：清除未使用的部分"},
     "podman system prune"},
    {"/home/*/.local/share/containers",
     place,
     confirm,
     {"container images and storage: remove what no container uses, as that user",
      "容器镜像与存储：以该用户身份清除未使用的部分"},
     "podman system prune"},
    {"/home/*/.local/share/gnome-boxes",
     place,
     confirm,
     {"virtual machine images: delete the machines no longer used in Boxes",
      "虚拟机镜像：在 Boxes 中删除不再使用的虚拟机"},
     ""},
    {"/var/lib/libvirt/images",
     place,
     confirm,
     {"virtual machine images: delete the volumes no longer used", "虚拟机镜像：删除不再使用的卷"},
     "virsh vol-list --pool default"},
    {"/home",
     large_personal_file,
     confirm,
     {"a large archive or disk image: delete or move it if it is no longer needed",
      "大型归档或磁盘镜像：不再需要时删除或移走"},
     ""},
    {"/var/home",
     large_personal_file,
     confirm,
     {"a large archive or disk image: delete or move it if it is no longer needed",
      "大型归档或磁盘镜像：不再需要时删除或移走"},
     ""},
    {"/sysroot/ostree/deploy/zenlar/deploy/*",
     place,
     confirm,
     {"a system deployment: never delete it by hand; see what reclaim may free",
      "系统部署：切勿手动删除；查看 reclaim 可释放的空间"},
     "koru-scanner reclaim"},
    {"/persistent/ostree/data/*",
     place,
     confirm,
     {"a data deployment: never delete it by hand; see what reclaim may free",
      "数据部署：切勿手动删除；查看 reclaim 可释放的空间"},
     "koru-scanner reclaim"},
    {"/persistent/ostree/snapshot/*",
     place,
     confirm,
     {"a snapshot: never delete it by hand; see what reclaim may free",
      "快照：切勿手动删除；查看 reclaim 可释放的空间"},
     "koru-scanner reclaim"},
    {"/persistent/overlay/data/*",
     place,
     confirm,
     {"a mod layer: never delete it by hand; see what reclaim may free",
      "模组层：切勿手动删除；查看 reclaim 可释放的空间"},
     "koru-scanner reclaim"},
    {"/sysroot/ostree/repo/objects",
     place,
     safe,
     {"ostree objects no deployment uses: remove them with the official cleanup",
      "没有部署使用的 ostree 对象：用官方清理流程清除"},
     "ostree admin cleanup",
     true},
    {"/ostree/repo/objects",
     place,
     safe,
     {"ostree objects no deployment uses: remove them with the official cleanup",
      "没有部署使用的 ostree 对象：用官方清理流程清除"},
     "ostree admin cleanup",
     true},
    {"/var/cache/*",
     place,
     confirm,
     {"a system cache: clean it with the tool that made it", "系统缓存：用生成它的工具清理"},
     ""},
    {"/root/.cache/*",
     place,
     safe,
     {"an application cache: close the application, then delete it",
      "应用程序缓存：先关闭该程序，再删除"},
     ""},
}};

constexpr std::array<std::string_view, 16> kPersonalSuffixes = {
    ".iso", ".img", ".qcow2", ".vdi", ".vmdk", ".vhd", ".vhdx", ".raw",
    ".tar", ".tgz", ".gz",    ".xz",  ".zst",  ".bz2", ".zip",  ".7z",
};

// The next component of `path` from `at`, which points past a '/'.
std::string_view next_component(std::string_view path, std::size_t& at) {
  const std::size_t end = path.find('/', at);
  const std::string_view component =
      path.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  at = end == std::string_view::npos ? path.size() + 1 : end + 1;
  return component;
}

// How many leading components of `path` match all of `pattern`'s, or 0 when
// they do not; `*` matches one non-empty component.
std::size_t matched_prefix(std::string_view pattern, std::string_view path) {
  if (!pattern.starts_with('/') || !path.starts_with('/')) {
    return 0;
  }
  std::size_t in_pattern = 1;
  std::size_t in_path = 1;
  while (in_pattern <= pattern.size()) {
    if (in_path > path.size()) {
      return 0;
    }
    const std::string_view want = next_component(pattern, in_pattern);
    const std::string_view have = next_component(path, in_path);
    if (have.empty() || (want != "*" && want != have)) {
      return 0;
    }
  }
  return in_path;
}

}  // namespace

std::span<const AdviceRule> advice_rules() {
  return kRules;
}

std::span<const std::string_view> personal_file_suffixes() {
  return kPersonalSuffixes;
}

bool advice_pattern_matches(std::string_view pattern, std::string_view path) {
  const std::size_t end = matched_prefix(pattern, path);
  return end != 0 && end > path.size();
}

bool advice_pattern_contains(std::string_view pattern, std::string_view path) {
  const std::size_t end = matched_prefix(pattern, path);
  return end != 0 && end <= path.size();
}

}  // namespace koru
