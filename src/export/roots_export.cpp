/*
 * Turns the trees of one or more scan roots into one export document. For each root, begin_root()
 * hands out a sink that renames the root's own item and passes the rest to a writer, and
 * end_root() completes it. A single root goes straight to the output; several are spooled as
 * fragments, and finish() sorts them, drops nested ones and splices the rest under rebuilt parent
 * directories. The writer and sink members are reused, so a root must be ended before the next
 * begins.
 */
#include "export/roots_export.h"

#include <algorithm>
#include <string_view>

#include "scanner/path.h"

namespace koru {
namespace {

std::string last_component(const std::string& path) {
  const std::vector<std::string_view> parts = path_components(path);
  return parts.empty() ? std::string("/") : std::string(parts.back());
}

EntryInfo plain_directory(std::string_view name) {
  EntryInfo info;
  info.name = name;
  info.kind = EntryKind::directory;
  return info;
}

}  // namespace

EntryInfo RootsExport::RootSink::renamed(const EntryInfo& info) const {
  EntryInfo copy = info;
  if (depth == 0) {
    copy.name = name;
  }
  return copy;
}

void RootsExport::RootSink::take_failure() {
  // The feeder sees only this sink, so the writer's failure is copied over for failure() to show
  // it.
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
    m_roots.push_back(SpooledRoot{path, m_spooled, 0});
  }
  // A fresh sink also clears the depth and the failure left by the previous root.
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
    // On success the fragment has been flushed by now, so this is its whole length, and the
    // running sum is the next root's offset.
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
  // end_root() has already closed the document in this case.
  if (m_direct) {
    return {};
  }
  std::vector<const SpooledRoot*> order;
  for (const SpooledRoot& root : m_roots) {
    order.push_back(&root);
  }
  // Path order, component by component, so that a parent comes before what
  // lies within it; a stable sort keeps the first of two equal roots first.
  std::stable_sort(order.begin(), order.end(), [](const SpooledRoot* a, const SpooledRoot* b) {
    // Compared as whole strings, "/a-b" would sort between "/a" and "/a/b", as '-' is below '/',
    // and the test against kept.back() below would miss that "/a/b" lies in "/a".
    const std::vector<std::string_view> left = path_components(a->path);
    const std::vector<std::string_view> right = path_components(b->path);
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
  });
  std::vector<const SpooledRoot*> kept;
  for (const SpooledRoot* root : order) {
    if (kept.empty() || !normalized_path_within(root->path, kept.back()->path)) {
      kept.push_back(root);
    }
  }

  ExportWriter writer(m_out_fd, m_header);
  if (kept.size() == 1 && kept.front()->path == "/") {
    writer.splice(m_spool_fd, kept.front()->offset, kept.front()->length);
    return writer.finish();
  }
  writer.begin_directory(plain_directory("/"));
  std::vector<std::string_view> open;  // the components of the directory open now
  for (const SpooledRoot* root : kept) {
    const std::vector<std::string_view> parts = path_components(root->path);
    std::size_t shared = 0;
    // The last component is never matched, as the spliced item itself carries it. After
    // "/persistent/ostree/data", the root "/persistent/ostree/snapshot" shares 2 open directories;
    // "/var/log" shares 0, so both are closed and `var` is opened.
    while (shared < open.size() && shared + 1 < parts.size() && open[shared] == parts[shared]) {
      ++shared;
    }
    while (open.size() > shared) {
      writer.end_directory();
      open.pop_back();
    }
    while (open.size() + 1 < parts.size()) {
      writer.begin_directory(plain_directory(parts[open.size()]));
      open.push_back(parts[open.size()]);
    }
    writer.splice(m_spool_fd, root->offset, root->length);
  }
  for (; !open.empty(); open.pop_back()) {
    writer.end_directory();
  }
  writer.end_directory();
  return writer.finish();
}

}  // namespace koru
