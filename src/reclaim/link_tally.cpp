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
  const std::pair<std::uint64_t, std::uint64_t> identity{link.dev, link.ino};
  auto known = m_inodes.end();
  if (link.directory || link.nlink <= 1) {
    // A single link met before with several: its count changed under the walk.
    if (!link.directory && !m_inodes.empty()) {
      known = m_inodes.find(identity);
    }
    if (known == m_inodes.end()) {
      // Its only name is this one: it belongs wholly to where it was found.
      if (!in_repository) {
        m_units[link.unit].referenced.add(link.size);
        m_single_exclusive[link.unit].add(link.size);
      }
      return;
    }
  } else {
    known = m_inodes.try_emplace(identity).first;
  }
  Inode& inode = known->second;
  if (inode.found == 0) {
    inode.size = link.size;
    inode.change_time = link.change_time;
    inode.nlink = std::max<std::uint32_t>(saturate_u32(link.nlink), 1);
  } else if (inode.nlink != saturate_u32(link.nlink) || inode.change_time != link.change_time) {
    inode.nlink = 0;  // changed while it was read: what its names say is not known
  }
  if (inode.found < std::numeric_limits<std::uint32_t>::max()) {
    ++inode.found;
  }
  if (!in_repository &&
      std::find(inode.units.begin(), inode.units.end(), link.unit) == inode.units.end()) {
    inode.units.push_back(link.unit);
    m_units[link.unit].referenced.add(inode.size);
  }
}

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
    // bind mount inside a unit): then nothing about the others is known. A
    // count of 0 marks an inode that changed while it was read.
    if (inode.nlink == 0 || inode.found != inode.nlink || inode.units.empty()) {
      continue;
    }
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
