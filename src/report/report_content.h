#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/scan_result.h"
#include "report/answer.h"
#include "report/deb_attribution.h"
#include "report/host_facts.h"
#include "report/report_language.h"

namespace koru {

// A byte count with its report text (format_bytes).
struct ByteQuantity {
  std::uint64_t bytes = 0;
  std::string text;
};

// `bytes` with its report text.
ByteQuantity byte_quantity(std::uint64_t bytes);

// One "label: value" line of the report header.
struct HeaderFact {
  std::string label;
  std::string value;
};

// One partition, with its fallbacks applied.
struct PartitionRow {
  std::string mount;
  std::string fstype;
  std::string device;
  ByteQuantity used;
  ByteQuantity total;
  ByteQuantity available;
  std::string used_share;      // one decimal, no "%"
  bool usage_is_high = false;  // flagged by the partition-usage recommendation rule
  double critical_ratio = 0;   // the used share of `total` at which that rule flags it
};

// One category, in the fixed category order.
struct CategoryRow {
  Category category = Category::other;
  std::string label;
  std::string key;
  ByteQuantity physical;
  std::string physical_share;  // of the physical total, one decimal, no "%"
  ByteQuantity logical;
};

// One row of a directory list.
struct DirectoryRow {
  std::size_t number = 0;
  std::string path;
  Category category = Category::other;
  std::string category_text;
  std::string mount;
  ByteQuantity physical;
  ByteQuantity logical;
};

// One entry of a recommendation's evidence. `bytes` is set when the rules
// write a byte count under `key` and `value` is one (a decimal integer).
struct EvidenceItem {
  std::string key;
  std::string value;
  std::optional<ByteQuantity> bytes;
};

// One recommendation, its level, title and message in the report language.
struct RecommendationRow {
  std::string level_key;  // the level as the document writes it
  std::string level;
  std::string title;
  std::string message;
  std::vector<EvidenceItem> evidence;  // sorted by key
};

// A titled section; `placeholder` is shown instead of the rows when there are none.
template <typename Row>
struct ReportSection {
  std::string title;
  std::string placeholder;
  std::vector<Row> rows;
};

// One entry of the tree section: a directory with the regular files counted
// below it, or a large file; its children come largest first and stop at the
// depth shown.
struct TreeRow {
  bool is_directory = true;
  std::string path;  // the full path; a root's is its display path
  std::string name;  // the entry name as shown, deployments shortened; a root's is its path
  ByteQuantity physical;
  std::string root_share;  // of its root's physical bytes, one decimal, no "%"
  std::uint64_t files = 0;
  std::string files_text;  // "12 files" in the report language; empty for a file
  std::vector<TreeRow> children;
};

// The largest places at any depth, from the document's tree: one entry per
// scan root that holds bytes, largest first, then by path; the roots of 0
// bytes are counted in `empty_roots` instead.
struct TreeSection {
  std::string title;
  std::string placeholder;
  std::string note;  // what is shown: the cut and the depth
  std::size_t depth = 0;
  std::vector<TreeRow> roots;
  std::vector<std::string> empty_roots;  // their paths, in walk order
  std::string empty_roots_text;          // "2 empty roots"; empty when there are none
};

// One part of a device's used space, with its share of used; `note` says
// when the part could not be checked, and then `bytes` is not shown.
struct GapPartRow {
  std::string label;
  ByteQuantity bytes;
  std::string used_share;  // one decimal, no "%"
  std::string note;
};

// Files beneath one mount point.
struct GapHiddenRow {
  std::string path;
  ByteQuantity physical;
  std::string files_text;
};

// One deleted file still held: who holds it and what frees it.
struct GapOpenRow {
  std::string path;
  ByteQuantity physical;
  std::string held_by;  // "held by sleep (pid 41), python3 (pid 42)"
  std::string frees;    // what gives the space back
};

// Where the rest of one device's used space is.
struct GapDevice {
  std::string heading;               // the mount, its device and its used space
  std::vector<GapPartRow> parts;     // walked, outside, under, deleted, directories, unexplained
  std::string reserved;              // the reserved room, in a sentence
  std::string places_title;          // above the places outside the roots
  std::vector<TreeRow> places;       // as in the tree section
  std::string hidden_title;          // above the mount points
  std::vector<GapHiddenRow> hidden;  // largest first
  std::string open_title;            // above the deleted files
  std::vector<GapOpenRow> open;      // largest first
};

// The section on where the used space beyond the roots is, from the
// document's gap_explained.
struct GapSection {
  std::string title;
  std::string placeholder;
  std::vector<GapDevice> devices;
};

// The package section: its title and body.
struct PackageSection {
  std::string title;
  DebAttribution body;
};

// The words that label values inside rows.
struct RowLabels {
  std::string used;
  std::string available;
  std::string category;
  std::string mount;
  std::string physical;
  std::string logical;
  std::string evidence;
};

// Everything the report shows, in the report language, with every quantity
// already formatted: the text and HTML forms lay out the same content.
struct ReportContent {
  ReportLanguage language = ReportLanguage::english;
  std::string title;
  std::vector<HeaderFact> facts;
  RowLabels labels;
  ReportSection<PartitionRow> partitions;
  ReportSection<CategoryRow> categories;
  std::uint64_t categories_physical_total = 0;  // the whole of the categories' shares
  ReportSection<DirectoryRow> top_dirs;
  ReportSection<DirectoryRow> other_top_dirs;
  std::optional<AnswerSection> answer;  // only when the document has a tree or gap_explained
  std::optional<AdviceSection> advice;  // likewise
  std::optional<TreeSection> tree;      // only when the document has a tree
  std::optional<GapSection> gap;        // only when the document explains its gaps
  std::optional<PackageSection> packages;
  ReportSection<RecommendationRow> recommendations;
};

// The section of `result.gap_explained` in `language`, with `tree_depth`
// levels of places below each walked mount; nothing without the member.
std::optional<GapSection> build_gap_section(const ScanResult& result, ReportLanguage language,
                                            std::size_t tree_depth);

// Levels below each root that the tree section shows unless told otherwise.
inline constexpr std::size_t kDefaultTreeDepth = 4;

// The content of the report of `result` in `language`; the package section
// words the package lists in `facts`, and the tree section shows `tree_depth`
// levels below each root.
ReportContent build_report_content(const ScanResult& result, ReportLanguage language,
                                   const HostFacts& facts,
                                   std::size_t tree_depth = kDefaultTreeDepth);

}  // namespace koru
