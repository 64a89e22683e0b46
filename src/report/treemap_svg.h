#pragma once

#include <span>
#include <string>
#include <string_view>

#include "report/report_content.h"

namespace koru {

// The treemap of one root of the tree section as an inline SVG element:
// nested rectangles, each directory's children sharing its inner area in
// proportion to their physical bytes (what the tree folded stays the
// directory's own colour); every rectangle carries a <title> with the full
// path and the exact byte count in words of `language`, and the entry's
// name where it fits. Rectangles under a unit in width or height are left
// out. Everything from the document is escaped.
std::string render_treemap_svg(const TreeRow& root, ReportLanguage language);

// One treemap of all `roots`, each root's area its share of their bytes
// together, so that a small root takes a small place; `title` names the
// whole picture.
std::string render_treemap_svg(std::span<const TreeRow> roots, std::string_view title,
                               ReportLanguage language);

}  // namespace koru
