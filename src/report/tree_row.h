#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/scan_result.h"
#include "report/report_content.h"
#include "report/report_language.h"

namespace koru {

// The row of a kept directory `dir` shown as `path` and `name` and, while
// `levels` remain, of its children: subdirectories and large files together,
// largest first, then by name. Every share is of `whole` bytes.
TreeRow build_tree_row(const TreeDir& dir, std::string path, std::string name, std::uint64_t whole,
                       std::size_t levels, ReportLanguage language);

}  // namespace koru
