/*
 * Reads a whole export into a browsable tree; a failed read returns its error before any totals
 * are summed.
 */
#include "browse/export_model.h"

#include "browse/model_builder.h"
#include "browse/model_sink.h"
#include "export/export_reader.h"

namespace koru {

Result<TreeModel> read_export_model(int fd) {
  ModelBuilder builder;
  ModelSink sink(builder);
  Result<ExportHeader> header = read_export_fd(fd, sink);
  if (!header) {
    return std::move(header).error();
  }
  return builder.finish();
}

}  // namespace koru
