#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string_view>

#include "walk/directory_nodes.h"

namespace koru {

// Sees every entry of a walk, not only its regular files: what a listing of
// the whole tree (an export, the browser's model) needs. Each thread reports
// one directory at a time, from begin_directory to end_directory, with its
// entries in listing order in between; calls for one thread never overlap.
class EntryObserver {
 public:
  virtual ~EntryObserver() = default;

  // The directory `node` has been opened as `fd` and is about to be read;
  // `metadata` is that of the open directory. Returning false leaves it
  // unread: end_directory follows at once, with nothing in between.
  virtual bool begin_directory(std::size_t thread, DirectoryId node, const struct stat& metadata,
                               int fd) = 0;

  // An entry of the directory being read, in listing order: a subdirectory
  // (`subdirectory` true) by the node it will be walked as, reported before
  // it is walked; anything else with its name and metadata read without
  // following links. A subdirectory's metadata comes with its own
  // begin_directory, or with unopened_directory.
  virtual void subdirectory(std::size_t thread, DirectoryId node) = 0;
  virtual void entry(std::size_t thread, std::string_view name, const struct stat& metadata) = 0;

  // The listing of the directory begun last is done; `complete` is false
  // when reading it failed part way.
  virtual void end_directory(std::size_t thread, bool complete) = 0;

  // The directory `node`, listed in its parent, could not be opened:
  // `metadata` is what its parent shows of it.
  virtual void unopened_directory(std::size_t thread, DirectoryId node,
                                  const struct stat& metadata) = 0;

  // The root of the walk is not a directory (`metadata` read without
  // following links), or is one that could not be opened.
  virtual void root_entry(const struct stat& metadata, bool unopened_directory) = 0;
};

}  // namespace koru
