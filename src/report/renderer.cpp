#include "report/renderer.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "report/deb_attribution.h"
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

// Display labels in the fixed category order.
constexpr std::array<Label, kCategoryCount> kCategoryLabels = {{
    {"system deploy", "系统部署"},
    {"data deploy", "数据部署"},
    {"mod layer", "mod layer"},
    {"snapshot", "快照"},
    {"quillfen", "quillfen"},
    {"home", "用户目录"},
    {"other", "其他"},
}};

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

class Writer {
 public:
  explicit Writer(ReportLanguage language) : m_language(language) {}

  std::string_view text(const Label& label) const {
    return m_language == ReportLanguage::english ? label.english : label.chinese;
  }

  // A recommendation text, translated in Chinese when it matches an entry of
  // `table` exactly.
  template <std::size_t N>
  std::string_view translate(const std::array<Label, N>& table, std::string_view english) const {
    if (m_language == ReportLanguage::chinese) {
      for (const Label& label : table) {
        if (label.english == english) {
          return label.chinese;
        }
      }
    }
    return english;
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

  void placeholder(const Label& label) {
    m_out += "- ";
    m_out += text(label);
    m_out += '\n';
  }

  std::string& out() { return m_out; }
  ReportLanguage language() const { return m_language; }

 private:
  ReportLanguage m_language;
  std::string m_out;
};

// The value as is, or `fallback` when it is blank.
std::string_view or_fallback(std::string_view value, std::string_view fallback) {
  return is_blank(value) ? fallback : value;
}

// A JSON number as a signed 64-bit integer: unsigned values saturate at the
// maximum, floating-point values are truncated toward zero and saturate.
std::int64_t to_int64(const Meta& number) {
  if (number.is_number_unsigned()) {
    const auto value = number.get<std::uint64_t>();
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > max ? max : value);
  }
  if (number.is_number_integer()) {
    return number.get<std::int64_t>();
  }
  const auto value = number.get<double>();
  if (std::isnan(value)) {
    return 0;
  }
  // 2^63 is exact in double; anything at or beyond it does not fit.
  if (value >= 9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (value <= -9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(value);
}

// The member `key` of the object `object` when it exists, else null.
const Meta* member(const Meta& object, const char* key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void write_header(Writer& w, const ScanResult& result) {
  std::string& out = w.out();
  out += w.text(kTitle);
  out += "\n==========================\n";
  w.fact(kScanTime, or_fallback(result.timestamp, w.text(kUnknown)));
  const Meta& meta = result.meta;
  if (meta.empty()) {
    return;
  }
  if (const Meta* mode = member(meta, "scan_mode"); mode != nullptr && mode->is_string()) {
    w.fact(kScanMode, mode->get_ref<const std::string&>());
  }
  if (const Meta* files = member(meta, "scanned_files"); files != nullptr && files->is_number()) {
    w.fact(kScannedFiles, std::to_string(to_int64(*files)));
  }
  const Meta* timing = member(meta, "timing");
  if (timing == nullptr || !timing->is_object()) {
    return;
  }
  if (const Meta* elapsed = member(*timing, "elapsed_ms");
      elapsed != nullptr && elapsed->is_number()) {
    w.fact(kElapsed, format_elapsed_ms(to_int64(*elapsed)));
  }
  if (const Meta* speed = member(*timing, "files_per_second");
      speed != nullptr && speed->is_number()) {
    w.fact(kSpeed, format_fixed(speed->get<double>(), 2) + std::string(w.text(kRateUnit)));
  }
}

void write_partitions(Writer& w, const ScanResult& result) {
  w.section(kPartitionsSection);
  if (result.partitions.empty()) {
    w.placeholder(kNoPartitions);
    return;
  }
  std::string& out = w.out();
  for (const PartitionUsage& partition : result.partitions) {
    out += "- ";
    out += or_fallback(partition.mount, "-");
    out += " (";
    out += or_fallback(partition.fstype, w.text(kUnknown));
    out += ", ";
    out += or_fallback(partition.device, w.text(kUnknown));
    out += "): ";
    out += w.text(kUsed);
    out += ' ';
    out += format_bytes(partition.used);
    out += " / ";
    out += format_bytes(partition.total);
    out += " (";
    out += format_fixed(share_percent(partition.used, partition.total), 1);
    out += "%), ";
    out += w.text(kAvailable);
    out += ' ';
    out += format_bytes(partition.available);
    out += '\n';
  }
}

void write_categories(Writer& w, const ScanResult& result) {
  w.section(kCategoriesSection);
  if (result.categories.empty()) {
    w.placeholder(kNoCategories);
    return;
  }
  std::array<std::optional<CategoryUsage>, kCategoryCount> by_category;
  for (const CategoryUsage& usage : result.categories) {
    by_category[category_index(usage.name)] = usage;
  }
  std::uint64_t physical_total = 0;
  for (const auto& usage : by_category) {
    if (usage) {
      const std::uint64_t sum = physical_total + usage->physical_bytes;
      physical_total = sum < physical_total ? std::numeric_limits<std::uint64_t>::max() : sum;
    }
  }
  std::string& out = w.out();
  for (const auto& usage : by_category) {
    if (!usage) {
      continue;
    }
    out += "- ";
    out += w.text(kCategoryLabels[category_index(usage->name)]);
    out += '(';
    out += category_name(usage->name);
    out += "): ";
    out += format_bytes(usage->physical_bytes);
    out += " (";
    out += format_fixed(share_percent(usage->physical_bytes, physical_total), 1);
    out += "%), ";
    out += w.text(kLogical);
    out += ' ';
    out += format_bytes(usage->logical_bytes);
    out += '\n';
  }
}

void write_directories(Writer& w, const Label& title, const std::vector<TopDir>& dirs) {
  w.section(title);
  if (dirs.empty()) {
    w.placeholder(kNoData);
    return;
  }
  std::string& out = w.out();
  std::size_t row = 0;
  for (const TopDir& dir : dirs) {
    out += "- #";
    out += std::to_string(++row);
    out += ' ';
    out += dir.path;
    out += " | ";
    out += w.text(kCategory);
    out += ' ';
    if (w.language() == ReportLanguage::chinese) {
      out += w.text(kCategoryLabels[category_index(dir.category)]);
      out += '(';
      out += category_name(dir.category);
      out += ')';
    } else {
      out += category_name(dir.category);
    }
    out += " | ";
    out += w.text(kMount);
    out += ' ';
    out += or_fallback(dir.mount, "-");
    out += " | ";
    out += w.text(kPhysical);
    out += ' ';
    out += format_bytes(dir.physical_bytes);
    out += " | ";
    out += w.text(kLogical);
    out += ' ';
    out += format_bytes(dir.logical_bytes);
    out += '\n';
  }
}

void write_packages(Writer& w, const ScanResult& result, std::string_view deployment_base) {
  for (const CategoryUsage& usage : result.categories) {
    if (usage.name != Category::data_deploy) {
      continue;
    }
    if (usage.logical_bytes != 0) {
      w.section(kPackageSection);
      w.out() += render_deb_attribution(usage.logical_bytes, w.language(), deployment_base);
    }
    return;
  }
}

void write_recommendations(Writer& w, const ScanResult& result) {
  w.section(kRecommendationsSection);
  if (result.recommendations.empty()) {
    w.placeholder(kNoRecommendations);
    return;
  }
  std::string& out = w.out();
  for (const Recommendation& recommendation : result.recommendations) {
    out += "- [";
    out += w.translate(kLevelTranslations, recommendation.level);
    out += "] ";
    out += w.translate(kTitleTranslations, recommendation.title);
    out += ": ";
    out += w.translate(kMessageTranslations, recommendation.message);
    out += '\n';
    if (recommendation.evidence.empty()) {
      continue;
    }
    out += "  ";
    out += w.text(kEvidence);
    out += ": ";
    // std::map already orders the keys by byte value.
    bool first = true;
    for (const auto& [key, value] : recommendation.evidence) {
      if (!first) {
        out += ", ";
      }
      first = false;
      out += key;
      out += '=';
      out += value;
    }
    out += '\n';
  }
}

}  // namespace

std::string render_report(const ScanResult& result, ReportLanguage language) {
  return render_report(result, language, kDataDeployDir);
}

std::string render_report(const ScanResult& result, ReportLanguage language,
                          std::string_view deployment_base) {
  Writer w(language);
  write_header(w, result);
  write_partitions(w, result);
  write_categories(w, result);
  write_directories(w, kTopDirsSection, result.top_dirs);
  write_directories(w, kOtherTopDirsSection, result.other_top_dirs);
  write_packages(w, result, deployment_base);
  write_recommendations(w, result);
  return std::move(w.out());
}

}  // namespace koru
