#include "cli/export_output.h"

#include <unistd.h>

#include "cli/file_io.h"

namespace koru {

ExportHeader export_header(std::uint64_t timestamp) {
  return ExportHeader{1, 2, "koru-scanner", KORU_VERSION, timestamp};
}

Result<void> write_export_file(const std::string& path, std::size_t root_count,
                               std::uint64_t timestamp,
                               const std::function<Result<void>(RootsExport&)>& walk) {
  Result<ReplacementFile> file = ReplacementFile::create(path);
  if (!file) {
    return std::move(file).error();
  }
  int spool = -1;
  if (root_count > 1) {
    Result<int> scratch = open_scratch_file_beside(path);
    if (!scratch) {
      return std::move(scratch).error();
    }
    spool = *scratch;
  }
  RootsExport roots(file->fd(), spool, export_header(timestamp), root_count);
  Result<void> walked = walk(roots);
  Result<void> finished = walked ? roots.finish() : walked;
  if (spool >= 0) {
    close(spool);
  }
  if (!finished) {
    return finished;
  }
  return file->commit();
}

}  // namespace koru
