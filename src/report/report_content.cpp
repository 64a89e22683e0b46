#include "report/report_content.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "domain/recommendation_rules.h"
#include "model/directory_tree.h"
#include "model/meta_integer.h"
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

constexpr Label kTitle{"KORU human readable report", "KORU 人类可读报告"};
constexpr Label kUnknown{"unknown", "未知"};
constexpr Label kScanTime{"scan time", "扫描时间"};
constexpr Label kScanMode{"scan mode", "扫描模式"};
constexpr Label kScannedFiles{"scanned files", "扫描文件数"};
constexpr Label kElapsed{"elapsed", "耗时"};
constexpr Label kSpeed{"speed", "速度"};
constexpr Label kRateUnit{" files/s", " 文件/秒"};
constexpr Label kPartitionsSection{"partitions", "分区"};
constexpr Label kNoPartitions{"no partition info", "无分区信息"};
constexpr Label kCategoriesSection{"categories", "分类"};
constexpr Label kNoCategories{"no category data", "无分类数据"};
constexpr Label kTopDirsSection{"top dirs", "Top 目录"};
constexpr Label kOtherTopDirsSection{"other top dirs", "其他 Top 目录"};
constexpr Label kRecommendationsSection{"recommendations", "建议"};
constexpr Label kNoRecommendations{"no recommendations", "无建议"};
constexpr Label kNoData{"no data", "无数据"};
constexpr Label kUsed{"used", "已用"};
constexpr Label kAvailable{"avail", "可用"};
constexpr Label kCategory{"category", "分类"};
constexpr Label kMount{"mount", "挂载点"};
constexpr Label kPhysical{"physical", "物理"};
constexpr Label kLogical{"logical", "逻辑"};
constexpr Label kEvidence{"evidence", "证据"};
constexpr Label kPackageSection{"data_deploy deb packages", "data_deploy deb 包"};
constexpr Label kTreeSection{"largest at any depth", "各层级最大占用"};

// Chinese texts of the recommendation levels, titles and messages the
// scanner writes; each field is looked up in its own table only.
constexpr std::array<Label, 3> kLevelTranslations = {{
    {"safe", "安全"},
    {"confirm", "确认"},
    {"deny", "禁止"},
}};
constexpr std::array<Label, 6> kTitleTranslations = {{
    {"/boot usage is high", "/boot 使用率偏高"},
    {"mod layer usage is high", "mod layer 使用量偏高"},
    {"other category is too large", "其他分类占用过大"},
    {"pending clean flags detected", "检测到待清理标记"},
    {"partition usage is critically high", "分区使用率过高"},
    {"do not delete active deploy data manually", "不要手动删除活动部署数据"},
}};
constexpr std::array<Label, 6> kMessageTranslations = {{
    {"check old kernels and deploy artifacts in boot", "检查 boot 中的旧内核与部署产物"},
    {"finish an official cleanup flow then scan again", "完成官方清理流程后再扫描"},
    {"prioritize top dirs cleanup and leave rollback headroom", "优先清理 Top 目录并预留回滚空间"},
    {"review other top dirs to find uncategorized storage hotspots",
     "查看其他 Top 目录，定位未分类的存储热点"},
    {"consider running the official auto-refresh flow then rebooting",
     "建议执行官方自动刷新流程并重启"},
    {"avoid direct deletes under /persistent/ostree/data and /persistent/overlay/data",
     "避免在 /persistent/ostree/data 和 /persistent/overlay/data 下直接删除"},
}};

class Texts {
 public:
  explicit Texts(ReportLanguage language) : m_language(language) {}

  std::string text(const Label& label) const {
    return std::string(m_language == ReportLanguage::english ? label.english : label.chinese);
  }

  // A recommendation text, translated in Chinese when it matches an entry of
  // `table` exactly.
  template <std::size_t N>
  std::string translate(const std::array<Label, N>& table, const std::string& english) const {
    if (m_language == ReportLanguage::chinese) {
      for (const Label& label : table) {
        if (label.english == english) {
          return std::string(label.chinese);
        }
      }
    }
    return english;
  }

  template <typename Row>
  ReportSection<Row> section(const Label& title, const Label& placeholder) const {
    return ReportSection<Row>{text(title), text(placeholder), {}};
  }

  ReportLanguage language() const { return m_language; }

 private:
  ReportLanguage m_language;
};

// The value as is, or `fallback` when it is blank.
std::string or_fallback(const std::string& value, const std::string& fallback) {
  return is_blank(value) ? fallback : value;
}

ByteQuantity quantity(std::uint64_t bytes) {
  return ByteQuantity{bytes, format_bytes(bytes)};
}

// The member `key` of the object `object` when it exists, else null.
const Meta* member(const Meta& object, const char* key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::vector<HeaderFact> header_facts(const Texts& t, const ScanResult& result) {
  std::vector<HeaderFact> facts;
  facts.push_back({t.text(kScanTime), or_fallback(result.timestamp, t.text(kUnknown))});
  const Meta& meta = result.meta;
  if (meta.empty()) {
    return facts;
  }
  if (const Meta* mode = member(meta, "scan_mode"); mode != nullptr && mode->is_string()) {
    facts.push_back({t.text(kScanMode), mode->get<std::string>()});
  }
  if (const Meta* files = member(meta, "scanned_files"); files != nullptr && files->is_number()) {
    facts.push_back({t.text(kScannedFiles), std::to_string(meta_integer(*files))});
  }
  const Meta* timing = member(meta, "timing");
  if (timing == nullptr || !timing->is_object()) {
    return facts;
  }
  if (const Meta* elapsed = member(*timing, "elapsed_ms");
      elapsed != nullptr && elapsed->is_number()) {
    facts.push_back({t.text(kElapsed), format_elapsed_ms(meta_integer(*elapsed))});
  }
  if (const Meta* speed = member(*timing, "files_per_second");
      speed != nullptr && speed->is_number()) {
    facts.push_back({t.text(kSpeed), format_fixed(speed->get<double>(), 2) + t.text(kRateUnit)});
  }
  return facts;
}

ReportSection<PartitionRow> partitions(const Texts& t, const ScanResult& result) {
  auto section = t.section<PartitionRow>(kPartitionsSection, kNoPartitions);
  for (const PartitionUsage& partition : result.partitions) {
    section.rows.push_back(PartitionRow{
        or_fallback(partition.mount, "-"),
        or_fallback(partition.fstype, t.text(kUnknown)),
        or_fallback(partition.device, t.text(kUnknown)),
        quantity(partition.used),
        quantity(partition.total),
        quantity(partition.available),
        format_fixed(share_percent(partition.used, partition.total), 1),
        partition_usage_is_high(partition),
        critical_usage_ratio(partition.mount),
    });
  }
  return section;
}

ReportSection<CategoryRow> categories(const Texts& t, const ScanResult& result,
                                      std::uint64_t& physical_total) {
  auto section = t.section<CategoryRow>(kCategoriesSection, kNoCategories);
  // When a category occurs more than once, its last record counts.
  std::array<std::optional<CategoryUsage>, kCategoryCount> by_category;
  for (const CategoryUsage& usage : result.categories) {
    by_category[category_index(usage.name)] = usage;
  }
  physical_total = 0;
  for (const auto& usage : by_category) {
    if (usage) {
      const std::uint64_t sum = physical_total + usage->physical_bytes;
      physical_total = sum < physical_total ? std::numeric_limits<std::uint64_t>::max() : sum;
    }
  }
  for (const auto& usage : by_category) {
    if (!usage) {
      continue;
    }
    section.rows.push_back(CategoryRow{
        usage->name,
        std::string(category_label(usage->name, t.language())),
        std::string(category_name(usage->name)),
        quantity(usage->physical_bytes),
        format_fixed(share_percent(usage->physical_bytes, physical_total), 1),
        quantity(usage->logical_bytes),
    });
  }
  return section;
}

ReportSection<DirectoryRow> directories(const Texts& t, const Label& title,
                                        const std::vector<TopDir>& dirs) {
  auto section = t.section<DirectoryRow>(title, kNoData);
  std::size_t number = 0;
  for (const TopDir& dir : dirs) {
    std::string category_text(category_name(dir.category));
    if (t.language() == ReportLanguage::chinese) {
      category_text =
          std::string(category_label(dir.category, t.language())) + "(" + category_text + ")";
    }
    section.rows.push_back(DirectoryRow{
        ++number,
        dir.path,
        dir.category,
        std::move(category_text),
        or_fallback(dir.mount, "-"),
        quantity(dir.physical_bytes),
        quantity(dir.logical_bytes),
    });
  }
  return section;
}

// "1 file", "12 files"; "12 个文件".
std::string files_text(const Texts& t, std::uint64_t files) {
  const std::string count = std::to_string(files);
  if (t.language() == ReportLanguage::chinese) {
    return count + " 个文件";
  }
  return count + (files == 1 ? " file" : " files");
}

std::string tree_note(const Texts& t, const ScanResult& result, std::size_t depth) {
  const std::optional<std::uint64_t> cut = tree_cut_bytes(result.meta);
  const std::string levels = std::to_string(depth);
  if (t.language() == ReportLanguage::chinese) {
    std::string note = cut ? "不小于 " + format_bytes(*cut) + " 的目录和文件, " : std::string();
    return note + "每个根目录向下最多 " + levels + " 层";
  }
  std::string note = cut ? "directories and files of at least " + format_bytes(*cut) + ", " : "";
  return note + "down to " + levels + (depth == 1 ? " level" : " levels") + " below each root";
}

// The row of a kept directory and, while `levels` remain, of its children:
// subdirectories and large files together, largest first, then by name.
TreeRow tree_dir_row(const Texts& t, const TreeDir& dir, std::string path, std::string name,
                     std::uint64_t root_bytes, std::size_t levels) {
  TreeRow row{true,
              std::move(path),
              std::move(name),
              quantity(dir.physical_bytes),
              format_fixed(share_percent(dir.physical_bytes, root_bytes), 1),
              dir.files,
              files_text(t, dir.files),
              {}};
  if (levels == 0) {
    return row;
  }
  for (const TreeDir& child : dir.dirs) {
    row.children.push_back(tree_dir_row(t, child, tree_child_path(row.path, child.name), child.name,
                                        root_bytes, levels - 1));
  }
  for (const TreeFile& file : dir.large_files) {
    row.children.push_back(TreeRow{false,
                                   tree_child_path(row.path, file.name),
                                   file.name,
                                   quantity(file.physical_bytes),
                                   format_fixed(share_percent(file.physical_bytes, root_bytes), 1),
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
  // Shortened once the order is settled, so that it follows the full names.
  for (TreeRow& child : row.children) {
    child.name = shown_deployment_path(child.name);
  }
  return row;
}

// "1 empty root", "3 empty roots"; "3 个空根目录".
std::string empty_roots_text(const Texts& t, std::size_t roots) {
  const std::string count = std::to_string(roots);
  if (t.language() == ReportLanguage::chinese) {
    return count + " 个空根目录";
  }
  return count + (roots == 1 ? " empty root" : " empty roots");
}

std::optional<TreeSection> tree_section(const Texts& t, const ScanResult& result,
                                        std::size_t depth) {
  if (!result.tree) {
    return std::nullopt;
  }
  TreeSection section{
      t.text(kTreeSection), t.text(kNoData), tree_note(t, result, depth), depth, {}, {}, {}};
  for (const TreeDir& root : *result.tree) {
    if (root.physical_bytes == 0) {
      section.empty_roots.push_back(root.name);
      continue;
    }
    section.roots.push_back(tree_dir_row(t, root, root.name, shown_deployment_path(root.name),
                                         root.physical_bytes, depth));
  }
  std::stable_sort(section.roots.begin(), section.roots.end(),
                   [](const TreeRow& a, const TreeRow& b) {
                     if (a.physical.bytes != b.physical.bytes) {
                       return a.physical.bytes > b.physical.bytes;
                     }
                     return a.path < b.path;
                   });
  if (!section.empty_roots.empty()) {
    section.empty_roots_text = empty_roots_text(t, section.empty_roots.size());
  }
  return section;
}

// The package section follows the first data_deploy record, and only when it
// has logical bytes and the package lists were gathered.
std::optional<PackageSection> packages(const Texts& t, const ScanResult& result,
                                       const HostFacts& facts) {
  const std::optional<std::uint64_t> logical = package_section_bytes(result);
  if (!logical || !facts.packages) {
    return std::nullopt;
  }
  return PackageSection{t.text(kPackageSection),
                        describe_deb_packages(*facts.packages, *logical, t.language())};
}

// The evidence keys under which the recommendation rules write byte counts.
constexpr std::array<std::string_view, 6> kByteCountEvidence = {
    "bytes", "gap_bytes", "threshold", "top_bytes", "total", "used"};

// The byte count in `value` when `key` holds one and `value` is a decimal
// integer that fits; other texts stay text.
std::optional<ByteQuantity> evidence_bytes(std::string_view key, std::string_view value) {
  if (std::find(kByteCountEvidence.begin(), kByteCountEvidence.end(), key) ==
          kByteCountEvidence.end() ||
      value.empty() || value.front() < '0' || value.front() > '9') {
    return std::nullopt;
  }
  std::uint64_t bytes = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), bytes);
  if (error != std::errc{} || end != value.data() + value.size()) {
    return std::nullopt;
  }
  return quantity(bytes);
}

ReportSection<RecommendationRow> recommendations(const Texts& t, const ScanResult& result) {
  auto section = t.section<RecommendationRow>(kRecommendationsSection, kNoRecommendations);
  for (const Recommendation& recommendation : result.recommendations) {
    RecommendationRow row{
        recommendation.level,
        t.translate(kLevelTranslations, recommendation.level),
        t.translate(kTitleTranslations, recommendation.title),
        t.translate(kMessageTranslations, recommendation.message),
        {},
    };
    // std::map already orders the evidence keys by byte value.
    for (const auto& [key, value] : recommendation.evidence) {
      row.evidence.push_back(EvidenceItem{key, value, evidence_bytes(key, value)});
    }
    section.rows.push_back(std::move(row));
  }
  return section;
}

}  // namespace

ReportContent build_report_content(const ScanResult& result, ReportLanguage language,
                                   const HostFacts& facts, std::size_t tree_depth) {
  const Texts t(language);
  ReportContent content;
  content.language = language;
  content.title = t.text(kTitle);
  content.facts = header_facts(t, result);
  content.labels =
      RowLabels{t.text(kUsed),     t.text(kAvailable), t.text(kCategory), t.text(kMount),
                t.text(kPhysical), t.text(kLogical),   t.text(kEvidence)};
  content.partitions = partitions(t, result);
  content.categories = categories(t, result, content.categories_physical_total);
  content.top_dirs = directories(t, kTopDirsSection, result.top_dirs);
  content.other_top_dirs = directories(t, kOtherTopDirsSection, result.other_top_dirs);
  content.tree = tree_section(t, result, tree_depth);
  content.gap = build_gap_section(result, language, tree_depth);
  content.packages = packages(t, result, facts);
  content.recommendations = recommendations(t, result);
  content.advice = build_advice_section(result, language);
  content.answer = build_answer_section(result, language, content.partitions.rows, content.advice);
  return content;
}

}  // namespace koru
