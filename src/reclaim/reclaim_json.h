#pragma once

#include <string>

#include "reclaim/reclaim_unit.h"

namespace koru {

// The JSON answer of `reclaim`, pretty-printed, ending in a line feed:
// {"units": [{"kind", "path", "in_use", "backup", "files",
// "referenced_physical", "referenced_logical", "exclusive_physical",
// "exclusive_logical"}, ...], "repository": {"path", "files"} or null}, units
// in result order and paths as display text.
std::string render_reclaim_json(const ReclaimResult& result);

}  // namespace koru
