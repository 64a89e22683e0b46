#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "export/roots_export.h"
#include "util/result.h"

namespace koru {

// The header of an export that this program writes at Unix time `timestamp`.
ExportHeader export_header(std::uint64_t timestamp);

// Writes the export file `path` of a walk of `root_count` scan roots: `walk`
// feeds each root through the RootsExport it is given (begin_root, the
// root's tree into the returned sink, end_root) and returns its own failure,
// if any. The file is replaced whole or not at all, as write_file does; with
// several roots their trees wait in an unnamed scratch file beside it.
Result<void> write_export_file(const std::string& path, std::size_t root_count,
                               std::uint64_t timestamp,
                               const std::function<Result<void>(RootsExport&)>& walk);

}  // namespace koru
