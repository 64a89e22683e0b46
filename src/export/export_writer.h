#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "export/export_header.h"
#include "tree/tree_sink.h"
#include "util/result.h"

namespace koru {

// Writes a tree as an export file of the JSON format 1.2 that the common
// terminal disk usage browsers read and write:
//   [1,2,{"progname":...,"progver":...,"timestamp":...},
//   [{"name":"/top",...},
//   {"name":"file",...},
//   [{"name":"dir",...}]]]
// One item per line. The writer keeps only a fixed buffer and the depth, so
// its memory does not grow with the tree. Exactly one top directory must be
// fed; a second one, an entry outside it or an unbalanced end is a failure.
class ExportWriter : public TreeSink {
 public:
  // Writes a whole export file to the open descriptor `fd`, which the
  // writer does not own.
  ExportWriter(int fd, const ExportHeader& header);

  // Writes one top item alone (a directory with its tree, or one entry),
  // each item preceded by ",\n", for splicing into a document written by
  // another writer.
  static ExportWriter fragment(int fd);

  void begin_directory(const EntryInfo& info) override;
  void entry(const EntryInfo& info) override;
  void end_directory() override;

  // Closes the document after the top directory has ended and writes out
  // what is buffered. The first failure met on the way is returned.
  Result<void> finish();

  // Writes out what is buffered, then copies `length` bytes from `from_fd`
  // at `offset`: an item written by a fragment writer, spliced in as the
  // next item of the directory open now, or as the top directory.
  void splice(int from_fd, std::uint64_t offset, std::uint64_t length);

  // Writes out what is buffered.
  void flush();

  // Bytes handed to the descriptor so far.
  std::uint64_t bytes_written() const { return m_written; }

 private:
  explicit ExportWriter(int fd) : m_fd(fd), m_fragment(true) {}

  void write_item(const EntryInfo& info, bool directory);

  int m_fd;
  std::string m_buffer;
  std::size_t m_depth = 0;
  bool m_top_done = false;
  bool m_fragment = false;
  std::uint64_t m_written = 0;
};

}  // namespace koru
