/*
 * Gives unit kinds their fixed names and puts units in the order results list them.
 */
#include "reclaim/reclaim_unit.h"

#include <algorithm>

namespace koru {

std::string_view unit_kind_name(UnitKind kind) {
  switch (kind) {
    case UnitKind::system_deployment:
      return "system_deployment";
    case UnitKind::data_deployment:
      return "data_deployment";
    case UnitKind::layer:
      return "layer";
    case UnitKind::snapshot:
      return "snapshot";
  }
  return "system_deployment";
}

void sort_units(std::vector<ReclaimUnit>& units) {
  std::sort(units.begin(), units.end(), [](const ReclaimUnit& a, const ReclaimUnit& b) {
    // Equal sizes fall back to byte order of path: 4096 at "/b" follows 4096 at "/a", whatever
    // order they came in.
    if (a.exclusive.physical != b.exclusive.physical) {
      return a.exclusive.physical > b.exclusive.physical;
    }
    return a.path < b.path;
  });
}

}  // namespace koru
