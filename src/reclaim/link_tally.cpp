/*
 * Adds up the bytes each unit refers to, those it alone holds, and those that removing every unit
 * not held would free. Links to inodes with a single name are charged as they arrive; the others
 * are gathered by device and inode until finish can compare the names found with the link count.
 * The figures are therefore complete only once every link has been added.
 */
#include "reclaim/link_tally.h"

#include <algorithm>
#include <limits>

namespace koru {
namespace {

std::uint32_t saturate_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

LinkTally::LinkTally(std::size_t unit_count)
    : m_units(unit_count), m_single_exclusive(unit_count) {}

void LinkTally::add(const FoundLink& link) {
  const bool in_repository = link.unit == kRepositoryUnit;
  if (in_repository) {
    if (!link.directory) {
      ++m_repository_files;
    }
  } else if (link.directory) {
    ++m_units[link.unit].directories;
  } else {
    ++m_units[link.unit].files;
  }
  if (link.directory || link.nlink <= 1) {
    // Its only name is this one: it belongs wholly to where it was found.
    if (!in_repository) {
      m_units[link.unit].referenced.add(link.size);
      m_single_exclusive[link.unit].add(link.size);
    }
    return;
  }
  Inode& inode = m_inodes[{link.dev, link.ino}];
  // The size seen with the first name is kept, so every unit is charged the same amount for the
  // inode.
  if (inode.found == 0) {
    inode.size = link.size;
  }
  inode.nlink = std::max(inode.nlink, saturate_u32(link.nlink));
  // Stopping at the maximum keeps the count from wrapping to 0, which would look like a new inode
  // above.
  if (inode.found < std::numeric_limits<std::uint32_t>::max()) {
    ++inode.found;
  }
  if (!in_repository &&
      std::find(inode.units.begin(), inode.units.end(), link.unit) == inode.units.end()) {
    inode.units.push_back(link.unit);
    m_units[link.unit].referenced.add(inode.size);
  }
}

// `held` needs an entry for each unit, as it is indexed by unit number without a check.
LinkFigures LinkTally::finish(const std::vector<bool>& held) const {
  LinkFigures figures;
  figures.units = m_units;
  figures.repository_files = m_repository_files;
  for (std::size_t unit = 0; unit < m_units.size(); ++unit) {
    figures.units[unit].exclusive.add(m_single_exclusive[unit]);
    if (!held[unit]) {
      figures.removable.add(m_single_exclusive[unit]);
      ++figures.removable_units;
    }
  }
  for (const auto& [identity, inode] : m_inodes) {
    // More links found than the count says means a name was met twice (a
    // bind mount inside a unit): then nothing about the others is known.
    if (inode.found != inode.nlink || inode.units.empty()) {
      continue;
    }
    // Repository names count in `found` but not in `units`: with a link count of 2, one name in
    // unit 0 and one in the repository, the bytes are exclusive to unit 0.
    if (inode.units.size() == 1) {
      figures.units[inode.units.front()].exclusive.add(inode.size);
    }
    const bool removable = std::none_of(inode.units.begin(), inode.units.end(),
                                        [&](std::uint32_t unit) { return held[unit]; });
    if (removable) {
      figures.removable.add(inode.size);
    }
  }
  return figures;
}

LinkFigures tally_links(LinkSource& source, const std::vector<bool>& held) {
  LinkTally tally(held.size());
  source.for_each_link([&](const FoundLink& link) { tally.add(link); });
  return tally.finish(held);
}

}  // namespace koru
