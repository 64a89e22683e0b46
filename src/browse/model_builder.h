#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "browse/tree_model.h"
#include "tree/entry_info.h"
#include "util/result.h"

namespace koru {

// Builds a TreeModel from entries given with a reference to their parent, in
// any order that gives a parent before its entries: a walk with several
// threads may add to many directories at once (the builder itself is not
// thread-safe; such callers take a lock around each call). The totals are
// computed once, in finish().
class ModelBuilder {
 public:
  ModelBuilder();

  // Adds the top node: the directory (or lone file) of the walk, named by its
  // whole path ("/" when several scan roots hang below it). Must come first.
  NodeId add_top(const EntryInfo& info);

  // Adds an entry of the directory `parent`. `charged` tells, for a regular
  // file, whether its bytes count here; false for a name of a file whose
  // bytes were charged at another name (a hard link or the same file met
  // again through a bind mount). Returns the new node, or kNoNode once the
  // builder has failed (too many entries, a name longer than 65535 bytes).
  NodeId add(NodeId parent, const EntryInfo& info, bool charged);

  // Marks `id` as a scan root: an entry below it that no category claims
  // takes the root's category, as the scan charges it.
  void mark_scan_root(NodeId id);

  // Records the mount text the walk charges files of device `dev` to; the
  // details view shows it.
  void set_device_mount(std::uint64_t dev, std::string mount);

  // The first failure met, if any.
  const std::optional<Error>& failure() const { return m_failure; }

  // The tree with every directory's totals summed from the charged regular
  // files below it (saturating), or the first failure met.
  Result<TreeModel> finish();

 private:
  NodeId append(NodeId parent, const EntryInfo& info, bool charged);
  std::uint32_t device_index(std::uint64_t dev);

  TreeModel m_model;
  std::optional<Error> m_failure;
  std::uint32_t m_last_device = 0;
  // The index in the model's device table of each device number.
  absl::flat_hash_map<std::uint64_t, std::uint32_t> m_device_indexes;
};

}  // namespace koru
