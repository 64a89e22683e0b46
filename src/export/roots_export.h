#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/export_header.h"
#include "export/export_writer.h"
#include "tree/tree_sink.h"
#include "util/result.h"

namespace koru {

// Writes the trees of the scan roots, walked one after another in any order,
// as one export file. With one root the top directory is that root, named
// by its whole path. With several, the top directory is named "/" and holds
// the roots' paths as a tree: "/persistent/ostree/data" is found under
// persistent, then ostree; the directories on the way carry a name and
// zero sizes.
// Each root's tree first goes to a spool file, so that roots sharing a
// parent (data and snapshot below /persistent/ostree) end up in one
// directory whatever the walk order; memory stays that of the writers plus
// the list of roots. A root that lies within another root is left out: its
// files are already in that root's tree.
class RootsExport {
 public:
  // Writes the export to `out_fd`. `spool_fd` is an empty file open for
  // reading and writing (an unnamed temporary file); it is used only when
  // `root_count` is more than 1. Neither descriptor is owned.
  RootsExport(int out_fd, int spool_fd, const ExportHeader& header, std::size_t root_count);

  // Starts the root at `path` (absolute and normalized) and returns the sink
  // for its tree: begin_directory .. end_directory for a directory, one
  // entry for anything else. The name given for the root's own item is
  // replaced by its path (one root) or by its last component.
  TreeSink& begin_root(const std::string& path);

  // Ends the root begun last.
  Result<void> end_root();

  // Writes the whole export; the first failure met on the way is returned.
  Result<void> finish();

 private:
  // Forwards to a writer, with the name of the root's own item replaced.
  class RootSink : public TreeSink {
   public:
    void begin_directory(const EntryInfo& info) override;
    void entry(const EntryInfo& info) override;
    void end_directory() override;

    ExportWriter* writer = nullptr;
    std::string name;
    std::size_t depth = 0;

   private:
    EntryInfo renamed(const EntryInfo& info) const;
    void take_failure();
  };

  struct SpooledRoot {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  int m_out_fd;
  int m_spool_fd;
  ExportHeader m_header;
  bool m_direct;
  std::optional<ExportWriter> m_writer;  // the root being written
  RootSink m_sink;
  std::vector<SpooledRoot> m_roots;
  std::uint64_t m_spooled = 0;
  std::optional<Error> m_failure;
};

}  // namespace koru
