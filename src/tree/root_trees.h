#pragma once

#include <string>
#include <vector>

#include "tree/tree_sink.h"
#include "util/result.h"

namespace koru {

// Takes the whole tree of every scan root, each as soon as its walk is done
// (an export file, say). Having one costs the walk a metadata call for each
// non-regular entry and for each directory, and scratch files holding the
// entries of one root.
class RootTrees {
 public:
  virtual ~RootTrees() = default;

  // Before the walk: the roots, in walk order. A failure stops the scan.
  virtual Result<void> begin(const std::vector<std::string>& roots) = 0;

  // An empty file, open for reading and writing, that vanishes when closed:
  // scratch space for the walk.
  virtual Result<int> open_scratch() = 0;

  // The sink for the tree of `root` (its top item carries the root's path
  // as its name), fed depth first right after the root's walk.
  virtual TreeSink& root_sink(const std::string& root) = 0;

  // The tree of the root begun last has been fed. A failure stops the scan.
  virtual Result<void> end_root() = 0;
};

}  // namespace koru
