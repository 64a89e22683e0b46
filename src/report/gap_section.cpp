#include <algorithm>
#include <string_view>

#include "model/directory_tree.h"
#include "report/quantity.h"
#include "report/report_content.h"

namespace koru {
namespace {

struct Label {
  std::string_view english;
  std::string_view chinese;
};

constexpr Label kSection{"where the rest of the used space is", "其余已用空间在哪里"};
constexpr Label kNoGap{"no gap", "无缺口"};
constexpr Label kUsed{"used", "已用"};
constexpr Label kWalked{"walked by the scan roots", "扫描根目录内"};
constexpr Label kOutside{"outside the scan roots", "扫描根目录之外"};
constexpr Label kUnder{"under mount points", "被挂载点遮住"};
constexpr Label kDeleted{"deleted but still open", "已删除但仍被打开"};
constexpr Label kDirectories{"directories and links", "目录与链接"};
constexpr Label kUnexplained{"unexplained", "无法解释"};
constexpr Label kOvercount{"counted more than once", "重复计算"};
constexpr Label kNotCheckedMounts{"not checked (needs CAP_SYS_ADMIN)",
                                  "未检查 (需要 CAP_SYS_ADMIN)"};
constexpr Label kNotCheckedProc{"not checked (/proc not readable)", "未检查 (无法读取 /proc)"};
constexpr Label kReserved{"reserved for root: ", "为 root 保留: "};
constexpr Label kReservedNote{" (free, but only root may use it; not part of used)",
                              " (空闲, 但只有 root 可用; 不计入已用)"};
constexpr Label kPlaces{"largest places outside the scan roots", "扫描根目录之外最大的位置"};
constexpr Label kHidden{"beneath mount points (unmount to reach them)", "挂载点之下 (卸载后可见)"};
constexpr Label kOpen{"deleted files still held", "仍被占用的已删除文件"};
constexpr Label kHeldBy{"held by ", "占用者: "};
constexpr Label kFrees{"restart or stop that process to free it", "重启或停止该进程即可释放"};
constexpr Label kFreesMany{"restart or stop those processes to free it",
                           "重启或停止这些进程即可释放"};

class Words {
 public:
  explicit Words(ReportLanguage language) : m_language(language) {}
  std::string operator()(const Label& label) const {
    return std::string(m_language == ReportLanguage::english ? label.english : label.chinese);
  }
  bool chinese() const { return m_language == ReportLanguage::chinese; }

 private:
  ReportLanguage m_language;
};

ByteQuantity quantity(std::uint64_t bytes) {
  return ByteQuantity{bytes, format_bytes(bytes)};
}

std::string files_text(const Words& w, std::uint64_t files) {
  const std::string count = std::to_string(files);
  if (w.chinese()) {
    return count + " 个文件";
  }
  return count + (files == 1 ? " file" : " files");
}

TreeRow place_row(const Words& w, const TreeDir& dir, std::string path, std::string name,
                  std::uint64_t used, std::size_t levels) {
  TreeRow row{true,
              std::move(path),
              std::move(name),
              quantity(dir.physical_bytes),
              format_fixed(share_percent(dir.physical_bytes, used), 1),
              dir.files,
              files_text(w, dir.files),
              {}};
  if (levels == 0) {
    return row;
  }
  for (const TreeDir& child : dir.dirs) {
    row.children.push_back(
        place_row(w, child, tree_child_path(row.path, child.name), child.name, used, levels - 1));
  }
  for (const TreeFile& file : dir.large_files) {
    row.children.push_back(TreeRow{false,
                                   tree_child_path(row.path, file.name),
                                   file.name,
                                   quantity(file.physical_bytes),
                                   format_fixed(share_percent(file.physical_bytes, used), 1),
                                   0,
                                   {},
                                   {}});
  }
  std::stable_sort(row.children.begin(), row.children.end(),
                   [](const TreeRow& a, const TreeRow& b) {
                     if (a.physical.bytes != b.physical.bytes) {
                       return a.physical.bytes > b.physical.bytes;
                     }
                     return a.name < b.name;
                   });
  return row;
}

GapPartRow part(const Words& w, const Label& label, std::uint64_t bytes, std::uint64_t used,
                bool checked = true, const Label& not_checked = kNotCheckedMounts) {
  return GapPartRow{w(label), quantity(bytes), format_fixed(share_percent(bytes, used), 1),
                    checked ? std::string() : w(not_checked)};
}

std::string held_by(const Words& w, const DeletedOpenFile& file) {
  std::string text = w(kHeldBy);
  bool first = true;
  for (const FileHolder& holder : file.holders) {
    if (!first) {
      text += w.chinese() ? "、" : ", ";
    }
    first = false;
    text += holder.command + " (pid " + std::to_string(holder.pid) + ")";
  }
  return text;
}

GapDevice device(const Words& w, const GapExplained& gap, std::size_t depth) {
  GapDevice out;
  out.heading = gap.mount + " (" + gap.dev_id + "): " + w(kUsed) + ' ' + format_bytes(gap.used);
  const std::uint64_t used = gap.used;
  out.parts.push_back(part(w, kWalked, gap.walked, used));
  out.parts.push_back(part(w, kOutside, gap.outside_roots, used));
  out.parts.push_back(
      part(w, kUnder, gap.under_mount_points, used, gap.under_mount_points_checked));
  out.parts.push_back(
      part(w, kDeleted, gap.deleted_open, used, gap.deleted_open_checked, kNotCheckedProc));
  out.parts.push_back(part(w, kDirectories, gap.directories_and_links, used));
  out.parts.push_back(part(w, kUnexplained, gap.unexplained, used));
  if (gap.overcount > 0) {
    out.parts.push_back(part(w, kOvercount, gap.overcount, used));
  }
  out.reserved = w(kReserved) + format_bytes(gap.reserved) + w(kReservedNote);
  out.places_title = w(kPlaces);
  for (const TreeDir& place : gap.outside_places) {
    out.places.push_back(place_row(w, place, place.name, place.name, used, depth));
  }
  out.hidden_title = w(kHidden);
  for (const HiddenPlace& place : gap.hidden_places) {
    out.hidden.push_back(
        GapHiddenRow{place.path, quantity(place.physical_bytes), files_text(w, place.files)});
  }
  out.open_title = w(kOpen);
  for (const DeletedOpenFile& file : gap.deleted_files) {
    out.open.push_back(GapOpenRow{file.path, quantity(file.physical_bytes), held_by(w, file),
                                  w(file.holders.size() > 1 ? kFreesMany : kFrees)});
  }
  return out;
}

}  // namespace

std::optional<GapSection> build_gap_section(const ScanResult& result, ReportLanguage language,
                                            std::size_t tree_depth) {
  if (!result.gap_explained) {
    return std::nullopt;
  }
  const Words w(language);
  GapSection section{w(kSection), w(kNoGap), {}};
  for (const GapExplained& gap : *result.gap_explained) {
    section.devices.push_back(device(w, gap, tree_depth));
  }
  return section;
}

}  // namespace koru
