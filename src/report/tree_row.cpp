/*
 * Turns a kept directory into display rows by recursion, using up one of `levels` per step down.
 * `whole` is handed on unchanged, so 25 bytes two levels down under a whole of 100 show as 25.0,
 * whatever the parent directory holds.
 */
#include "report/tree_row.h"

#include <algorithm>
#include <utility>

#include "model/directory_tree.h"
#include "report/quantity.h"
#include "report/report_words.h"

namespace koru {

TreeRow build_tree_row(const TreeDir& dir, std::string path, std::string name, std::uint64_t whole,
                       std::size_t levels, ReportLanguage language) {
  TreeRow row{true,
              std::move(path),
              std::move(name),
              byte_quantity(dir.physical_bytes),
              format_fixed(share_percent(dir.physical_bytes, whole), 1),
              dir.files,
              files_text(dir.files, language),
              {}};
  // At 0 the row keeps its own bytes and file count but has no children.
  if (levels == 0) {
    return row;
  }
  for (const TreeDir& child : dir.dirs) {
    // `path` has been moved into the row, so child paths must be built from `row.path`.
    row.children.push_back(build_tree_row(child, tree_child_path(row.path, child.name), child.name,
                                          whole, levels - 1, language));
  }
  for (const TreeFile& file : dir.large_files) {
    row.children.push_back(TreeRow{false,
                                   tree_child_path(row.path, file.name),
                                   file.name,
                                   byte_quantity(file.physical_bytes),
                                   format_fixed(share_percent(file.physical_bytes, whole), 1),
                                   0,
                                   {},
                                   {}});
  }
  // Directories were appended before files, and the stable sort keeps that order when bytes and
  // name are both equal.
  std::stable_sort(row.children.begin(), row.children.end(),
                   [](const TreeRow& a, const TreeRow& b) {
                     if (a.physical.bytes != b.physical.bytes) {
                       return a.physical.bytes > b.physical.bytes;
                     }
                     return a.name < b.name;
                   });
  return row;
}

}  // namespace koru
