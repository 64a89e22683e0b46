#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace koru {

// The elements before the tree in an export file: the format's major and
// minor version and the metadata object of the program that wrote it.
struct ExportHeader {
  std::uint64_t major_version = 1;
  std::uint64_t minor_version = 2;
  std::string progname;
  std::string progver;
  std::optional<std::uint64_t> timestamp;  // Unix seconds

  bool operator==(const ExportHeader&) const = default;
};

}  // namespace koru
