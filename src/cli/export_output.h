#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/file_io.h"
#include "export/roots_export.h"
#include "tree/root_trees.h"
#include "util/result.h"

namespace koru {

// The header of an export that this program writes at Unix time `timestamp`.
ExportHeader export_header(std::uint64_t timestamp);

// The export file `path` of a scan, written as the scan walks its roots:
// the file is replaced whole or not at all, as write_file does, and only
// once finish() succeeds. With several roots their trees wait in an
// unnamed scratch file beside it until the last one is walked.
class ExportOutput : public RootTrees {
 public:
  ExportOutput(std::string path, std::uint64_t timestamp);
  ~ExportOutput() override;
  ExportOutput(const ExportOutput&) = delete;
  ExportOutput& operator=(const ExportOutput&) = delete;

  Result<void> begin(const std::vector<std::string>& roots) override;
  Result<int> open_scratch() override;
  TreeSink& root_sink(const std::string& root) override;
  Result<void> end_root() override;

  // Writes what is left and puts the file in place of the path.
  Result<void> finish();

 private:
  std::string m_path;
  std::uint64_t m_timestamp;
  std::optional<ReplacementFile> m_file;
  int m_spool = -1;
  std::optional<RootsExport> m_roots;
};

}  // namespace koru
