#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include "domain/byte_counts.h"
#include "reclaim/link_source.h"

namespace koru {

// What the links say about one unit.
struct UnitFigures {
  std::uint64_t files = 0;        // names of anything but a directory
  std::uint64_t directories = 0;  // directories, the unit's own included
  ByteCounts referenced;
  ByteCounts exclusive;

  bool operator==(const UnitFigures&) const = default;
};

// The figures of every unit, the repository's count of names, and the bytes that
// removing all units not in use would free together.
struct LinkFigures {
  std::vector<UnitFigures> units;
  std::uint64_t repository_files = 0;
  ByteCounts removable;
  std::uint64_t removable_units = 0;  // units the removable bytes cover
};

// Charges found links to units.
//
// An inode is exclusive to unit U when all of its st_nlink links were found
// and every one lies inside U or inside the repository; a link found nowhere
// (under /home, say) keeps it from being exclusive to anything. Each inode is
// charged to a unit once, however many of its names lie there. The names
// found count only while they are distinct: every sighting of an inode must
// agree on its link count and change time, since a name that moves during
// the walk (a rename changes the change time) is met again under its new
// name; an inode whose sightings disagree changed while it was read, and is
// exclusive to nothing and removable by no one. A file with a single link is
// settled the moment it is seen, so only multiply-linked inodes are
// remembered: memory grows with them, not with every file.
class LinkTally {
 public:
  explicit LinkTally(std::size_t unit_count);

  void add(const FoundLink& link);

  // The figures once every link has been added; `held[u]` tells whether
  // unit u stays (in use, say): it is then never counted as removable.
  LinkFigures finish(const std::vector<bool>& held) const;

  // Inodes with several links remembered so far.
  std::size_t remembered_inodes() const { return m_inodes.size(); }

 private:
  struct Inode {
    ByteCounts size;
    std::uint64_t change_time = 0;                // as the first sighting read it
    std::uint32_t nlink = 0;                      // st_nlink, saturated; 0 once it changed
    std::uint32_t found = 0;                      // links found, saturated
    absl::InlinedVector<std::uint32_t, 2> units;  // distinct units holding a link
  };

  std::vector<UnitFigures> m_units;
  std::vector<ByteCounts> m_single_exclusive;  // single-link files, per unit
  std::uint64_t m_repository_files = 0;
  absl::flat_hash_map<std::pair<std::uint64_t, std::uint64_t>, Inode> m_inodes;
};

// Runs `source` through a LinkTally for `held.size()` units.
LinkFigures tally_links(LinkSource& source, const std::vector<bool>& held);

}  // namespace koru
