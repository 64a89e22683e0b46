/*
 * Gives each scan root its own ExportWriter behind a renaming sink, then assembles the results. A
 * single root is written straight to the output and is complete at end_root(). Several roots are
 * appended to the spool as fragments, and finish() splices the outermost ones into one document.
 * Calls go begin_root(), the tree, end_root() for each root in turn, then finish() once.
 */
#include "export/roots_export.h"

#include <string_view>

#include "tree/hung_roots.h"
#include "util/path.h"

namespace koru {
namespace {

std::string last_component(const std::string& path) {
  const std::vector<std::string_view> parts = path_components(path);
  return parts.empty() ? std::string("/") : std::string(parts.back());
}

}  // namespace

EntryInfo RootsExport::RootSink::renamed(const EntryInfo& info) const {
  EntryInfo copy = info;
  // Depth 0 means the root's own item, so begin_directory() must rename before it raises the
  // depth.
  if (depth == 0) {
    copy.name = name;
  }
  return copy;
}

// Copies the writer's failure to this sink, the only object the code feeding the tree can see.
void RootsExport::RootSink::take_failure() {
  if (writer->failure()) {
    fail(*writer->failure());
  }
}

void RootsExport::RootSink::begin_directory(const EntryInfo& info) {
  writer->begin_directory(renamed(info));
  ++depth;
  take_failure();
}

void RootsExport::RootSink::entry(const EntryInfo& info) {
  writer->entry(renamed(info));
  take_failure();
}

void RootsExport::RootSink::end_directory() {
  writer->end_directory();
  if (depth > 0) {
    --depth;
  }
  take_failure();
}

RootsExport::RootsExport(int out_fd, int spool_fd, const ExportHeader& header,
                         std::size_t root_count)
    : m_out_fd(out_fd), m_spool_fd(spool_fd), m_header(header), m_direct(root_count <= 1) {}

TreeSink& RootsExport::begin_root(const std::string& path) {
  if (m_direct) {
    m_writer.emplace(m_out_fd, m_header);
  } else {
    m_writer.emplace(ExportWriter::fragment(m_spool_fd));
    // The fragment will start where the previous one stopped; its length is known only in
    // end_root().
    m_roots.push_back(SpooledRoot{path, m_spooled, 0});
  }
  // A fresh sink clears the depth and failure of the previous root.
  m_sink = RootSink{};
  m_sink.writer = &*m_writer;
  m_sink.name = m_direct ? path : last_component(path);
  return m_sink;
}

Result<void> RootsExport::end_root() {
  if (!m_writer) {
    return make_error("an export root ended that was never begun");
  }
  Result<void> done = m_sink.failure() ? Result<void>(*m_sink.failure()) : m_writer->finish();
  if (!done && !m_failure) {
    m_failure = done.error();
  }
  if (!m_direct) {
    // Read after finish() has flushed. Fragments of 500 and 300 bytes get offsets 0 and 500, and
    // m_spooled ends at 800.
    m_roots.back().length = m_writer->bytes_written();
    m_spooled += m_writer->bytes_written();
  }
  m_writer.reset();
  return done;
}

Result<void> RootsExport::finish() {
  if (m_failure) {
    return *m_failure;
  }
  if (m_direct) {
    return {};
  }
  std::vector<std::string> paths;
  for (const SpooledRoot& root : m_roots) {
    paths.push_back(root.path);
  }
  std::vector<const SpooledRoot*> kept;
  // The indices refer to paths, which runs parallel to m_roots.
  for (const std::size_t i : outermost_roots(paths)) {
    kept.push_back(&m_roots[i]);
  }

  ExportWriter writer(m_out_fd, m_header);
  // A root at "/" is already the top directory, so it is spliced in whole rather than hung below
  // another "/".
  if (kept.size() == 1 && kept.front()->path == "/") {
    writer.splice(m_spool_fd, kept.front()->offset, kept.front()->length);
    return writer.finish();
  }
  std::vector<std::string> kept_paths;
  for (const SpooledRoot* root : kept) {
    kept_paths.push_back(root->path);
  }
  // The callback's index counts within kept_paths, which has the same order as kept.
  hang_roots(kept_paths, writer, [&](std::size_t root, std::string_view) {
    writer.splice(m_spool_fd, kept[root]->offset, kept[root]->length);
  });
  return writer.finish();
}

}  // namespace koru
