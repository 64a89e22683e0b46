#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "export/export_header.h"
#include "tree/tree_sink.h"
#include "util/result.h"

namespace koru {

// Fills `buffer` with up to `size` bytes and returns how many; 0 at the end.
using ByteSource = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// The longest name the reader accepts, in bytes.
inline constexpr std::size_t kMaxExportNameBytes = 65535;

// Reads an export file of the JSON format 1.x (as written by ExportWriter or
// by other disk usage tools) from `source`, feeding its tree to `sink` as it
// goes, and returns the header. Memory is bounded per entry: a buffer, the
// current name, and one device number per open directory.
//
// Names are JSON strings whose bytes are kept as they are, also when they are
// not UTF-8. Members the format does not define are skipped; a missing "dev"
// is the parent's. A non-directory is a hard link only with "hlnkc": true;
// a directory's link count is never read.
// Any departure from the format (bad JSON, a major version other than 1, a
// name that is empty, holds '/' or NUL below the top, or is longer than
// kMaxExportNameBytes, a size that is not a non-negative whole number) fails
// with a message ending in " at line L column C" (1-based, columns in bytes).
// A failure of the sink stops the reading and is returned as it is.
Result<ExportHeader> read_export(const ByteSource& source, TreeSink& sink);

// read_export over the bytes of `text`.
Result<ExportHeader> read_export_text(std::string_view text, TreeSink& sink);

// read_export over what the open descriptor `fd` yields.
Result<ExportHeader> read_export_fd(int fd, TreeSink& sink);

}  // namespace koru
