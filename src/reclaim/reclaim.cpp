#include "reclaim/reclaim.h"

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "reclaim/link_tally.h"
#include "reclaim/tree_link_source.h"
#include "reclaim/unit_finder.h"

namespace koru {

Result<ReclaimResult> run_reclaim(const ReclaimLayout& layout) {
  Result<std::vector<ReclaimUnit>> found = find_units(layout);
  if (!found) {
    return std::move(found).error();
  }
  ReclaimResult result;
  result.units = std::move(*found);

  struct stat metadata;
  const bool has_repository =
      ::stat(layout.repository.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode);
  std::vector<std::string> paths;
  std::vector<bool> in_use;
  for (const ReclaimUnit& unit : result.units) {
    paths.push_back(unit.path);
    in_use.push_back(unit.in_use);
  }
  TreeLinkSource source(std::move(paths), has_repository ? layout.repository : std::string());
  const LinkFigures figures = tally_links(source, in_use);

  for (std::size_t index = 0; index < result.units.size(); ++index) {
    ReclaimUnit& unit = result.units[index];
    unit.files = figures.units[index].files;
    unit.referenced = figures.units[index].referenced;
    unit.exclusive = figures.units[index].exclusive;
  }
  sort_units(result.units);
  if (has_repository) {
    result.repository = ReclaimRepository{layout.repository, figures.repository_files};
  }
  result.removable = figures.removable;
  return result;
}

}  // namespace koru
