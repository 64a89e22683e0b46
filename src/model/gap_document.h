#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/scan_result.h"

namespace koru {

// Takes the `gap_explained` member of a document, read as a JSON value, apart
// into `out`. Members that are not known are ignored. Returns what is wrong
// with it, in the words of the document reader, or nothing.
std::optional<std::string> gap_explained_from_json(const Meta& value,
                                                   std::vector<GapExplained>& out);

}  // namespace koru
