/*
 * Streams a scan's export into a ReplacementFile. begin() opens that file and, unless the one root
 * is a directory, a scratch descriptor, then builds the RootsExport over both. Each root goes
 * through root_sink() and end_root(), and finish() writes the rest and commits. begin() must
 * succeed first, since root_sink() and end_root() use m_roots unchecked.
 */
#include "cli/export_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "util/terminal_text.h"

namespace koru {

ExportHeader export_header(std::uint64_t timestamp) {
  return ExportHeader{1, 2, "koru-scanner", KORU_VERSION, timestamp};
}

ExportOutput::ExportOutput(std::string path, std::uint64_t timestamp)
    : m_path(std::move(path)), m_timestamp(timestamp) {}

ExportOutput::~ExportOutput() {
  // Only the scratch descriptor needs closing by hand: m_file closes its own and removes an
  // uncommitted temporary file.
  if (m_spool >= 0) {
    close(m_spool);
  }
}

Result<void> ExportOutput::begin(const std::vector<std::string>& roots) {
  // A new file gets 0600; one that replaces a regular file takes the old permission bits in
  // commit().
  Result<ReplacementFile> file = ReplacementFile::create(m_path, 0600);
  if (!file) {
    return make_error("cannot write " + quoted_input(m_path) + ": " + file.error().message);
  }
  m_file.emplace(std::move(*file));
  // One directory is written straight into the file as the top. Several
  // roots, a root that is no directory (the top must be one) and none at
  // all (a top "/" holding nothing) go through the scratch file below "/".
  struct stat metadata;
  const bool direct = roots.size() == 1 && ::stat(roots.front().c_str(), &metadata) == 0 &&
                      S_ISDIR(metadata.st_mode);
  if (!direct) {
    Result<int> scratch = open_scratch_file_beside(m_path);
    if (!scratch) {
      return make_error("cannot write " + quoted_input(m_path) + ": " + scratch.error().message);
    }
    m_spool = *scratch;
  }
  // Set last, so that after a failed begin() m_roots is empty and finish() returns an error.
  m_roots.emplace(m_file->fd(), m_spool, export_header(m_timestamp), direct ? 1 : 2);
  return {};
}

Result<int> ExportOutput::open_scratch() {
  return open_scratch_file_beside(m_path);
}

TreeSink& ExportOutput::root_sink(const std::string& root) {
  return m_roots->begin_root(root);
}

Result<void> ExportOutput::end_root() {
  Result<void> ended = m_roots->end_root();
  if (!ended) {
    return make_error("cannot write " + quoted_input(m_path) + ": " + ended.error().message);
  }
  return ended;
}

Result<void> ExportOutput::finish() {
  if (!m_roots) {
    return make_error("cannot write " + m_path + ": the scan never began");
  }
  Result<void> finished = m_roots->finish();
  // A failed finish() skips commit(), so an incomplete export is never renamed over the old file.
  if (finished) {
    finished = m_file->commit();
  }
  if (!finished) {
    return make_error("cannot write " + quoted_input(m_path) + ": " + finished.error().message);
  }
  return finished;
}

}  // namespace koru
