/*
 * Turns a scan result into the content of the report, with its texts worded in one language and
 * its figures already formatted, so that a renderer has mostly layout left to do.
 * build_report_content calls one builder per section, and those defined here share only the Texts
 * that carries the language. The calls have an order to keep: the answer is built last because it
 * takes the finished partition rows and the advice. The tree and package sections come back as
 * empty optionals when their data is absent, which differs from a section that is there but has no
 * rows.
 */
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
#include "report/report_words.h"
#include "report/tree_row.h"
#include "util/utf8.h"

namespace koru {
namespace {

namespace words = report_words;

class Texts {
 public:
  explicit Texts(ReportLanguage language) : m_language(language) {}

  std::string text(const Localized& label) const { return std::string(label.in(m_language)); }

  // `Row` cannot be deduced from the arguments, so callers name it, as in
  // `t.section<PartitionRow>(...)`; the rows start out empty.
  template <typename Row>
  ReportSection<Row> section(const Localized& title, const Localized& placeholder) const {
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

// The member `key` of the object `object` when it exists, else null.
const Meta* member(const Meta& object, const char* key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The scan time comes first in any case; each other fact is added only when its key exists with
// the type expected, so odd metadata costs a line and not the report.
std::vector<HeaderFact> header_facts(const Texts& t, const ScanResult& result) {
  std::vector<HeaderFact> facts;
  facts.push_back(
      {t.text(words::kScanTime), or_fallback(result.timestamp, t.text(words::kUnknown))});
  const Meta& meta = result.meta;
  if (meta.empty()) {
    return facts;
  }
  if (const Meta* mode = member(meta, "scan_mode"); mode != nullptr && mode->is_string()) {
    facts.push_back({t.text(words::kScanMode), mode->get<std::string>()});
  }
  if (const Meta* files = member(meta, "scanned_files"); files != nullptr && files->is_number()) {
    facts.push_back({t.text(words::kScannedFiles), std::to_string(meta_integer(*files))});
  }
  const Meta* timing = member(meta, "timing");
  // Elapsed time and speed both sit inside `timing`, so without that object neither can follow.
  if (timing == nullptr || !timing->is_object()) {
    return facts;
  }
  if (const Meta* elapsed = member(*timing, "elapsed_ms");
      elapsed != nullptr && elapsed->is_number()) {
    // 187000 ms comes out as `3m7s`, 12500 ms as `12.5s`.
    facts.push_back({t.text(words::kElapsed), format_elapsed_ms(meta_integer(*elapsed))});
  }
  if (const Meta* speed = member(*timing, "files_per_second");
      speed != nullptr && speed->is_number()) {
    facts.push_back({t.text(words::kSpeed), filled(words::kSpeedValue, t.language(),
                                                   format_fixed(speed->get<double>(), 2))});
  }
  return facts;
}

ReportSection<PartitionRow> partitions(const Texts& t, const ScanResult& result) {
  auto section = t.section<PartitionRow>(words::kPartitionsSection, words::kNoPartitions);
  for (const PartitionUsage& partition : result.partitions) {
    // Blank names are replaced here, so renderers need no case for them. The share is of the
    // partition's own total: 3 GiB used of 4 gives `75.0`, and a total of 0 gives `0.0`.
    section.rows.push_back(PartitionRow{
        or_fallback(partition.mount, "-"),
        or_fallback(partition.fstype, t.text(words::kUnknown)),
        or_fallback(partition.device, t.text(words::kUnknown)),
        byte_quantity(partition.used),
        byte_quantity(partition.total),
        byte_quantity(partition.available),
        format_fixed(share_percent(partition.used, partition.total), 1),
        partition_usage_is_high(partition),
        critical_usage_ratio(partition.mount),
    });
  }
  return section;
}

// Fills `physical_total` as well as the rows, summing the same records the rows show, so a
// repeated category counts once in both.
ReportSection<CategoryRow> categories(const Texts& t, const ScanResult& result,
                                      std::uint64_t& physical_total) {
  auto section = t.section<CategoryRow>(words::kCategoriesSection, words::kNoCategories);
  // When a category occurs more than once, its last record counts.
  std::array<std::optional<CategoryUsage>, kCategoryCount> by_category;
  // Indexing by category also fixes the order of the rows: they follow category_index and not the
  // order of the result.
  for (const CategoryUsage& usage : result.categories) {
    by_category[category_index(usage.name)] = usage;
  }
  physical_total = 0;
  for (const auto& usage : by_category) {
    if (usage) {
      // Unsigned addition wraps, so a sum below the total before it means overflow, and the total
      // is then held at the maximum: 2^64 - 1 plus 2 wraps to 1 and is put back to 2^64 - 1.
      const std::uint64_t sum = physical_total + usage->physical_bytes;
      physical_total = sum < physical_total ? std::numeric_limits<std::uint64_t>::max() : sum;
    }
  }
  // A second pass is needed because each share is taken of the complete total.
  for (const auto& usage : by_category) {
    if (!usage) {
      continue;
    }
    section.rows.push_back(CategoryRow{
        usage->name,
        std::string(category_label(usage->name, t.language())),
        std::string(category_name(usage->name)),
        byte_quantity(usage->physical_bytes),
        format_fixed(share_percent(usage->physical_bytes, physical_total), 1),
        byte_quantity(usage->logical_bytes),
    });
  }
  return section;
}

// Keeps the order of `dirs` and numbers the rows from 1, afresh for each list.
ReportSection<DirectoryRow> directories(const Texts& t, const Localized& title,
                                        const std::vector<TopDir>& dirs) {
  auto section = t.section<DirectoryRow>(title, words::kNoData);
  std::size_t number = 0;
  for (const TopDir& dir : dirs) {
    std::string category_text =
        filled(words::kDirectoryCategory, t.language(), category_label(dir.category, t.language()),
               category_name(dir.category));
    section.rows.push_back(DirectoryRow{
        ++number,
        dir.path,
        dir.category,
        std::move(category_text),
        or_fallback(dir.mount, "-"),
        byte_quantity(dir.physical_bytes),
        byte_quantity(dir.logical_bytes),
    });
  }
  return section;
}

// Each name below the roots shortened as shown_deployment_path does, once
// the order is settled, so that it follows the full names.
void shorten_deployment_names(std::vector<TreeRow>& rows) {
  // Only the name is replaced; `path` keeps the value the row was built with.
  for (TreeRow& row : rows) {
    row.name = shown_deployment_path(row.name);
    shorten_deployment_names(row.children);
  }
}

std::optional<TreeSection> tree_section(const Texts& t, const ScanResult& result,
                                        std::size_t depth) {
  if (!result.tree) {
    return std::nullopt;
  }
  TreeSection section{t.text(words::kTreeSection),
                      t.text(words::kNoData),
                      tree_note(tree_cut_bytes(result.meta), depth, t.language()),
                      depth,
                      {},
                      {},
                      {}};
  for (const TreeDir& root : *result.tree) {
    // A root without bytes gets no row; its name is set aside so that the section can sum such
    // roots up in one text.
    if (root.physical_bytes == 0) {
      section.empty_roots.push_back(root.name);
      continue;
    }
    section.roots.push_back(build_tree_row(root, root.name, shown_deployment_path(root.name),
                                           root.physical_bytes, depth, t.language()));
    shorten_deployment_names(section.roots.back().children);
  }
  // Largest first, with equal sizes ordered by path, so the order of roots in the result does not
  // matter unless both are equal.
  std::stable_sort(section.roots.begin(), section.roots.end(),
                   [](const TreeRow& a, const TreeRow& b) {
                     if (a.physical.bytes != b.physical.bytes) {
                       return a.physical.bytes > b.physical.bytes;
                     }
                     return a.path < b.path;
                   });
  if (!section.empty_roots.empty()) {
    section.empty_roots_text = empty_roots_text(section.empty_roots.size(), t.language());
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
  return PackageSection{t.text(words::kPackageSection),
                        describe_deb_packages(*facts.packages, *logical, t.language())};
}

// The evidence keys under which the recommendation rules write byte counts.
constexpr std::array<std::string_view, 6> kByteCountEvidence = {
    "bytes", "gap_bytes", "threshold", "top_bytes", "total", "used"};

// The byte count in `value` when `key` holds one and `value` is a decimal
// integer that fits; other texts stay text.
std::optional<ByteQuantity> evidence_bytes(std::string_view key, std::string_view value) {
  // `front()` needs a character, so the empty test stands before it; the digit test turns away
  // signs and leading spaces.
  if (std::find(kByteCountEvidence.begin(), kByteCountEvidence.end(), key) ==
          kByteCountEvidence.end() ||
      value.empty() || value.front() < '0' || value.front() > '9') {
    return std::nullopt;
  }
  std::uint64_t bytes = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), bytes);
  // The whole text must be the number: `12 files` stops at the space and `18446744073709551616` is
  // out of range, so both stay text.
  if (error != std::errc{} || end != value.data() + value.size()) {
    return std::nullopt;
  }
  return byte_quantity(bytes);
}

ReportSection<RecommendationRow> recommendations(const Texts& t, const ScanResult& result) {
  auto section =
      t.section<RecommendationRow>(words::kRecommendationsSection, words::kNoRecommendations);
  for (const Recommendation& recommendation : result.recommendations) {
    RecommendationRow row{
        recommendation.level,
        translated(words::kRecommendationLevels, recommendation.level, t.language()),
        translated(words::kRecommendationTitles, recommendation.title, t.language()),
        translated(words::kRecommendationMessages, recommendation.message, t.language()),
        {},
    };
    // std::map already orders the evidence keys by byte value.
    for (const auto& [key, value] : recommendation.evidence) {
      // The text stays next to the parsed count, so a value that is no byte count loses nothing.
      row.evidence.push_back(EvidenceItem{key, value, evidence_bytes(key, value)});
    }
    section.rows.push_back(std::move(row));
  }
  return section;
}

}  // namespace

// Keeps the exact count with its rounded text, so 1536 carries `1.50 KiB` and can still be
// compared and summed as a number.
ByteQuantity byte_quantity(std::uint64_t bytes) {
  return ByteQuantity{bytes, format_bytes(bytes)};
}

// Each call fills its own part of the content from the same `result`; `tree_depth` goes to both
// the tree and the gap section.
ReportContent build_report_content(const ScanResult& result, ReportLanguage language,
                                   const HostFacts& facts, std::size_t tree_depth) {
  const Texts t(language);
  ReportContent content;
  content.language = language;
  content.title = t.text(words::kTitle);
  content.facts = header_facts(t, result);
  content.labels =
      RowLabels{t.text(words::kUsed),    t.text(words::kAvailable), t.text(words::kCategory),
                t.text(words::kMount),   t.text(words::kPhysical),  t.text(words::kLogical),
                t.text(words::kEvidence)};
  content.partitions = partitions(t, result);
  content.categories = categories(t, result, content.categories_physical_total);
  content.top_dirs = directories(t, words::kTopDirsSection, result.top_dirs);
  content.other_top_dirs = directories(t, words::kOtherTopDirsSection, result.other_top_dirs);
  content.tree = tree_section(t, result, tree_depth);
  content.gap = build_gap_section(result, language, tree_depth);
  content.packages = packages(t, result, facts);
  content.recommendations = recommendations(t, result);
  content.advice = build_advice_section(result, language);
  // Must stay after the partitions and the advice, whose finished parts it reads; moved up, it
  // would see no rows and no advice.
  content.answer = build_answer_section(result, language, content.partitions.rows, content.advice);
  return content;
}

}  // namespace koru
