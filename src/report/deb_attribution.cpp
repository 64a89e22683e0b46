#include "report/deb_attribution.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "report/quantity.h"
#include "util/saturating.h"
#include "util/terminal_text.h"

namespace koru {
namespace {

constexpr std::size_t kTopPackages = 20;

std::string_view pick(ReportLanguage language, std::string_view english, std::string_view chinese) {
  return language == ReportLanguage::english ? english : chinese;
}

DebAttribution summarize(const DebPackageLists& lists, std::uint64_t whole,
                         ReportLanguage language) {
  std::uint64_t attributed = 0;
  for (const DebPackageSize& package : lists.packages) {
    attributed = saturating_add(attributed, package.bytes);
  }

  const std::string share = format_fixed(share_percent(attributed, whole), 1);
  DebAttribution out;
  std::vector<std::string>& lines = out.lines;
  lines.push_back(std::string(pick(language, "deploy: ", "部署: ")) + lists.deploy_id);
  lines.push_back(std::string(pick(language, "dpkg info: ", "dpkg 信息: ")) + lists.info_path);
  lines.emplace_back(pick(language, "scope: single deploy logical size; hardlink dedup not applied",
                          "范围：单个部署的逻辑大小；未进行硬链接去重"));
  std::string line(pick(language, "packages: ", "包数量: "));
  line += std::to_string(lists.lists);
  line += pick(language, ", attributed: ", ", 已归属: ");
  line += format_bytes(attributed);
  if (language == ReportLanguage::english) {
    line += " (" + share + "% of data_deploy logical " + format_bytes(whole) + ")";
  } else {
    line += " (占 data_deploy 逻辑 " + format_bytes(whole) + " 的 " + share + "%)";
  }
  lines.push_back(std::move(line));
  lines.push_back(std::string(pick(language, "skipped list files (non-regular): ",
                                   "跳过的 list 文件（非常规文件）: ")) +
                  std::to_string(lists.skipped_lists));
  lines.push_back(std::string(pick(language, "missing files: ", "缺失文件: ")) +
                  std::to_string(lists.missing_files) +
                  std::string(pick(language, ", unreadable files: ", ", 不可读文件: ")) +
                  std::to_string(lists.unreadable_files));

  if (lists.packages.empty()) {
    lines.emplace_back(pick(language, "top packages: none", "Top 包: 无"));
    return out;
  }
  lines.emplace_back(pick(language, "top packages (logical size, share of data_deploy logical):",
                          "Top 包（逻辑大小，占 data_deploy 逻辑比例）:"));
  const std::size_t shown = std::min(lists.packages.size(), kTopPackages);
  for (std::size_t i = 0; i < shown; ++i) {
    const DebPackageSize& package = lists.packages[i];
    out.top_packages.push_back(DebPackageRow{i + 1, package.name, package.bytes,
                                             format_bytes(package.bytes),
                                             format_fixed(share_percent(package.bytes, whole), 1)});
  }
  return out;
}

// A body made of one line.
DebAttribution single_line(std::string line) {
  DebAttribution out;
  out.lines.push_back(std::move(line));
  return out;
}

}  // namespace

DebAttribution describe_deb_packages(const DebPackageLists& lists,
                                     std::uint64_t data_deploy_logical, ReportLanguage language) {
  switch (lists.outcome) {
    case DebListsOutcome::base_missing:
      return single_line(std::string(pick(language, "not available: ", "不可用：缺少 ")) +
                         lists.base + std::string(pick(language, " missing", "")));
    case DebListsOutcome::no_deploy_id:
      return single_line(
          std::string(pick(language, "not available: no deploy id found under ", "不可用：在 ")) +
          lists.base + std::string(pick(language, "", " 下未找到 deploy id")));
    case DebListsOutcome::checkout_missing:
      return single_line(std::string(pick(language, "not available: checkout missing for deploy ",
                                          "不可用：deploy ")) +
                         lists.deploy_id + std::string(pick(language, "", " 缺少 checkout")));
    case DebListsOutcome::info_missing:
      return single_line(
          std::string(pick(language, "not available: dpkg info not found under checkout",
                           "不可用：checkout 下未找到 dpkg info")));
    case DebListsOutcome::info_unreadable:
      return single_line(std::string(pick(language, "not available: failed to read dpkg metadata",
                                          "不可用：读取 dpkg 元数据失败")));
    case DebListsOutcome::read:
      break;
  }
  return summarize(lists, data_deploy_logical, language);
}

DebAttribution attribute_deb_packages(std::uint64_t data_deploy_logical, ReportLanguage language,
                                      std::string_view base) {
  return describe_deb_packages(read_deb_package_lists(base), data_deploy_logical, language);
}

std::string format_deb_attribution(const DebAttribution& attribution) {
  std::string out;
  for (const std::string& line : attribution.lines) {
    out += "- ";
    append_terminal_text(out, line);
    out += '\n';
  }
  for (const DebPackageRow& row : attribution.top_packages) {
    out += "- #" + std::to_string(row.rank) + " ";
    append_terminal_text(out, row.name);
    out += " " + row.size + " (" + row.share + "%)\n";
  }
  return out;
}

std::string render_deb_attribution(std::uint64_t data_deploy_logical, ReportLanguage language,
                                   std::string_view base) {
  return format_deb_attribution(attribute_deb_packages(data_deploy_logical, language, base));
}

}  // namespace koru
