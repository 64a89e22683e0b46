/*
 * Checks the order that sort_units gives to units and the fixed names of the unit kinds.
 */
#include "reclaim/reclaim_unit.h"

#include <gtest/gtest.h>

namespace koru {
namespace {

TEST(ReclaimUnit, SortsByExclusivePhysicalThenPath) {
  std::vector<ReclaimUnit> units(4);
  units[0].path = "/b";
  units[0].exclusive = {10, 1};
  units[1].path = "/a";
  units[1].exclusive = {10, 99};
  units[2].path = "/c";
  units[2].exclusive = {20, 0};
  // No exclusive size is set here, so this unit comes last although its path sorts first. /a
  // precedes /b by path, as both have 10 physical bytes; the logical 99 and 1 play no part.
  units[3].path = "/0";
  sort_units(units);
  EXPECT_EQ(units[0].path, "/c");
  EXPECT_EQ(units[1].path, "/a");
  EXPECT_EQ(units[2].path, "/b");
  EXPECT_EQ(units[3].path, "/0");
}

TEST(ReclaimUnit, KindNames) {
  EXPECT_EQ(unit_kind_name(UnitKind::system_deployment), "system_deployment");
  EXPECT_EQ(unit_kind_name(UnitKind::data_deployment), "data_deployment");
  EXPECT_EQ(unit_kind_name(UnitKind::layer), "layer");
  EXPECT_EQ(unit_kind_name(UnitKind::snapshot), "snapshot");
}

}  // namespace
}  // namespace koru
