#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/category.h"

namespace koru {

// One file system considered by the scan. The last three fields travel with
// the record inside the scanner and are never written to a document.
struct PartitionUsage {
  std::string mount;
  std::string device;
  std::string fstype;
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t available = 0;
  std::string dev_id;
  std::string root;
  bool scoped = false;

  bool operator==(const PartitionUsage&) const = default;
};

// Bytes charged to one category.
struct CategoryUsage {
  Category name = Category::other;
  std::uint64_t physical_bytes = 0;
  std::uint64_t logical_bytes = 0;

  bool operator==(const CategoryUsage&) const = default;
};

// One large directory.
struct TopDir {
  std::string path;
  Category category = Category::other;
  std::string mount;
  std::uint64_t physical_bytes = 0;
  std::uint64_t logical_bytes = 0;

  bool operator==(const TopDir&) const = default;
};

// One piece of advice; `level` is free text ("safe", "confirm", "deny" when
// written by the scanner).
struct Recommendation {
  std::string level;
  std::string title;
  std::string message;
  std::map<std::string, std::string> evidence;

  bool operator==(const Recommendation&) const = default;
};

// A regular file kept in the directory tree because it reaches the cut.
struct TreeFile {
  std::string name;  // entry name, converted like paths in top_dirs
  std::uint64_t physical_bytes = 0;
  std::uint64_t logical_bytes = 0;
  // Unix seconds of the file's modification; absent in documents written before it was kept.
  std::optional<std::int64_t> newest_mtime = std::nullopt;

  bool operator==(const TreeFile&) const = default;
};

// A directory of the tree the scan keeps with `--tree`: the bytes and the
// regular files charged below it, its kept subdirectories and its large
// files, both sorted largest first, then by name. A root node carries the
// root's display path in `name`.
struct TreeDir {
  std::string name;
  std::uint64_t physical_bytes = 0;
  std::uint64_t logical_bytes = 0;
  std::uint64_t files = 0;
  std::vector<TreeDir> dirs;
  std::vector<TreeFile> large_files;
  // Unix seconds of the newest modification among the regular files charged
  // below the node; absent without such files or in older documents.
  std::optional<std::int64_t> newest_mtime = std::nullopt;

  bool operator==(const TreeDir&) const = default;
};

}  // namespace koru

// The explanation of the used-space gap holds tree nodes.
#include "model/gap_explained.h"  // IWYU pragma: export

namespace koru {

// Free-form run information; objects keep their insertion order in memory.
using Meta = nlohmann::ordered_json;

// The document root that `scan` writes and `report` reads.
struct ScanResult {
  std::string timestamp;
  std::vector<PartitionUsage> partitions;
  std::vector<CategoryUsage> categories;
  std::map<std::string, std::vector<CategoryUsage>> partition_by_category;
  std::vector<TopDir> top_dirs;
  std::vector<TopDir> other_top_dirs;
  std::vector<Recommendation> recommendations;
  Meta meta = Meta::object();
  // One node per scan root in walk order; present only when the scan kept the tree.
  std::optional<std::vector<TreeDir>> tree;
  // One entry per device group with a gap; present only with --explain-gap.
  std::optional<std::vector<GapExplained>> gap_explained;

  bool operator==(const ScanResult&) const = default;
};

}  // namespace koru
