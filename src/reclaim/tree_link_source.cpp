#include "reclaim/tree_link_source.h"

#include <sys/stat.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "scanner/byte_counts.h"
#include "walk/tree_walker.h"

namespace koru {
namespace {

constexpr std::uint64_t kBlockBytes = 512;

void walk_tree(TreeWalker& walker, const std::string& path, std::uint32_t unit,
               absl::FunctionRef<void(const FoundLink&)> take) {
  walker.walk(path, [&](std::size_t, std::string_view, const struct stat& metadata, EntryPosition) {
    FoundLink link;
    link.unit = unit;
    link.dev = static_cast<std::uint64_t>(metadata.st_dev);
    link.ino = static_cast<std::uint64_t>(metadata.st_ino);
    link.nlink = static_cast<std::uint64_t>(metadata.st_nlink);
    link.size.physical =
        saturating_mul(static_cast<std::uint64_t>(metadata.st_blocks), kBlockBytes);
    link.size.logical = static_cast<std::uint64_t>(metadata.st_size);
    take(link);
  });
}

}  // namespace

TreeLinkSource::TreeLinkSource(std::vector<std::string> unit_paths, std::string repository)
    : m_unit_paths(std::move(unit_paths)), m_repository(std::move(repository)) {}

void TreeLinkSource::for_each_link(absl::FunctionRef<void(const FoundLink&)> take) {
  TreeWalker walker;
  for (std::size_t unit = 0; unit < m_unit_paths.size(); ++unit) {
    walk_tree(walker, m_unit_paths[unit], static_cast<std::uint32_t>(unit), take);
  }
  if (!m_repository.empty()) {
    walk_tree(walker, m_repository, kRepositoryUnit, take);
  }
}

}  // namespace koru
