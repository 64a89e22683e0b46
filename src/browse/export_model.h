#pragma once

#include "browse/tree_model.h"
#include "util/result.h"

namespace koru {

// The browser's model of the export file read from the open descriptor
// `fd`: the reader feeds a ModelSink, and the builder sums the totals. Fails
// with the reader's positioned message on a malformed file.
Result<TreeModel> read_export_model(int fd);

}  // namespace koru
