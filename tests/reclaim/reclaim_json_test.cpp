#include "reclaim/reclaim_json.h"

#include <gtest/gtest.h>

namespace koru {
namespace {

TEST(ReclaimJson, WritesEveryMemberInOrder) {
  ReclaimResult result;
  result.units.push_back(ReclaimUnit{UnitKind::layer, "/persistent/overlay/data/old\xff.bak", false,
                                     true, 3, ByteCounts{8192, 5000}, ByteCounts{4096, 100}});
  result.units.push_back(
      ReclaimUnit{UnitKind::system_deployment, "/s/d.0", true, false, 0, {}, {}});
  result.repository = ReclaimRepository{"/sysroot/ostree/repo", 7};
  EXPECT_EQ(render_reclaim_json(result),
            "{\n"
            "  \"units\": [\n"
            "    {\n"
            "      \"kind\": \"layer\",\n"
            "      \"path\": \"/persistent/overlay/data/old\xef\xbf\xbd.bak\",\n"
            "      \"in_use\": false,\n"
            "      \"backup\": true,\n"
            "      \"files\": 3,\n"
            "      \"referenced_physical\": 8192,\n"
            "      \"referenced_logical\": 5000,\n"
            "      \"exclusive_physical\": 4096,\n"
            "      \"exclusive_logical\": 100\n"
            "    },\n"
            "    {\n"
            "      \"kind\": \"system_deployment\",\n"
            "      \"path\": \"/s/d.0\",\n"
            "      \"in_use\": true,\n"
            "      \"backup\": false,\n"
            "      \"files\": 0,\n"
            "      \"referenced_physical\": 0,\n"
            "      \"referenced_logical\": 0,\n"
            "      \"exclusive_physical\": 0,\n"
            "      \"exclusive_logical\": 0\n"
            "    }\n"
            "  ],\n"
            "  \"repository\": {\n"
            "    \"path\": \"/sysroot/ostree/repo\",\n"
            "    \"files\": 7\n"
            "  }\n"
            "}\n");
}

TEST(ReclaimJson, NoUnitsAndNoRepository) {
  EXPECT_EQ(render_reclaim_json(ReclaimResult{}),
            "{\n  \"units\": [],\n  \"repository\": null\n}\n");
}

}  // namespace
}  // namespace koru
