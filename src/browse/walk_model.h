#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "browse/tree_model.h"
#include "domain/mount_table.h"
#include "tree/root_trees.h"
#include "util/result.h"

namespace koru {

// How a walk for the browser is made.
struct ModelWalk {
  std::vector<std::string> roots;  // absolute and normalized, in walk order
  std::vector<MountEntry> mounts;  // the mount table: who may be met twice, and mount names
  std::size_t workers = 1;
  // True for the scan roots of a mode: a root below a home is then looked up
  // from that home, so that a link of the user's cannot lead the walk out.
  bool confine_homes = false;
  // When not empty, a directory every root lies below: each root is looked
  // up from it and no link on the way may lead out of it (for a directory
  // walked again while browsing).
  std::string within;
  // Stay on the file system of each root: other mounts are listed, marked,
  // not entered.
  bool one_file_system = false;
  // Leave out, listed and marked, the directories holding a CACHEDIR.TAG.
  bool exclude_caches = false;
  // Leave out, listed and marked, the entries matching one of these shell
  // globs: on the name, or with a '/' on the path below the root.
  std::vector<std::string> exclude;
  // When not null, also takes the tree of every root as it is fed to the
  // model (an export file of the walk).
  RootTrees* trees = nullptr;
  // An empty scratch file, open for reading and writing, that vanishes when
  // closed; one per walking thread.
  std::function<Result<int>()> open_scratch;
  // Where a scratch file's content moves when writing to it fails (its file
  // system is full or read-only): the file for `fallback` 0, then 1, and so
  // on, until the function fails. May be empty.
  std::function<Result<int>(std::size_t fallback)> open_fallback_scratch;
  // Called now and then from another thread with the regular files met so
  // far and the root being walked; may be empty.
  std::function<void(std::uint64_t files, const std::string& root)> progress;
};

// Walks the roots with the scanner's walker and builds the browser's model
// of everything met, every regular file charged once, at the first name
// the walk meets, as the scan charges it. With one root, the top node is
// that root, named by its path; with several, the top is "/" and holds the
// roots' paths as a tree (a root within another is left to that one).
// Kernel file systems (/proc, /sys and the like) are shown but not entered.
Result<TreeModel> walk_model(const ModelWalk& walk);

}  // namespace koru
