#pragma once

#include <string>
#include <vector>

#include "reclaim/link_source.h"

namespace koru {

// The links of real directory trees, found with the scanner's TreeWalker on one thread:
// symbolic links are never followed below a tree's top, at most a bounded
// number of directory handles is open, and unreadable or vanishing entries
// are skipped.
class TreeLinkSource : public LinkSource {
 public:
  // `unit_paths[u]` is walked as unit u; `repository`, unless empty, as the repository.
  TreeLinkSource(std::vector<std::string> unit_paths, std::string repository);

  void for_each_link(absl::FunctionRef<void(const FoundLink&)> take) override;

 private:
  std::vector<std::string> m_unit_paths;
  std::string m_repository;
};

}  // namespace koru
