/*
 * Checks the JSON form of a reclaim result by passing hand-filled results to render_reclaim_json,
 * so no file system is scanned. One test compares the full sample with a golden file. The others
 * start from an empty result or cut the sample down to one unit, so that a single rule decides the
 * text they look for.
 */
#include "reclaim/reclaim_json.h"

#include <gtest/gtest.h>

#include "../support/golden.h"
#include "reclaim_sample.h"

namespace koru {
namespace {

using testing::sample_result;

TEST(ReclaimJson, WritesEveryMemberInOrder) {
  testing::expect_golden(render_reclaim_json(sample_result()), "reclaim/sample.json");
}

TEST(ReclaimJson, NoUnitsNoRepositoryAndNoTotal) {
  ReclaimResult result;
  result.sysroot = "/sysroot";
  result.sysroot_found = false;
  // With no total set, this reason shows up twice in the output: as in_use_unknown and inside the
  // message of the one warning.
  result.use_unknown = "cannot read the mount table /m: No such file or directory";
  EXPECT_EQ(render_reclaim_json(result),
            "{\n"
            "  \"sysroot\": {\n"
            "    \"path\": \"/sysroot\",\n"
            "    \"found\": false\n"
            "  },\n"
            "  \"units\": [],\n"
            "  \"left_out\": [],\n"
            "  \"repository\": null,\n"
            "  \"in_use_unknown\": \"cannot read the mount table /m: No such file or directory\",\n"
            "  \"total\": null,\n"
            "  \"warnings\": [\n"
            "    {\n"
            "      \"code\": \"in_use_unknown\",\n"
            "      \"message\": \"it is unknown which units are in use (cannot read the mount "
            "table /m: No such file or directory), so no total is given\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST(ReclaimJson, UnknownRolesAreNull) {
  ReclaimResult result = sample_result();
  result.units.resize(1);
  // The unit kept by the resize is the sample's rollback deployment. next_boot is false in the
  // struct too, yet it must print as null once the role is unknown, while booted stays a plain
  // false.
  result.units[0].deployment.rollback = false;
  result.units[0].deployment.role_unknown = true;
  result.total->leaves_out_unknown_roles = true;
  const std::string json = render_reclaim_json(result);
  EXPECT_NE(
      json.find("\"booted\": false,\n        \"next_boot\": null,\n        \"rollback\": null\n"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find("\"leaves_out_unknown_roles\": true\n"), std::string::npos);
}

TEST(ReclaimJson, NamesThatAreNotUtf8StayApart) {
  ReclaimResult result = sample_result();
  result.units.resize(1);
  // The bytes '/', 's', '/', 'a' and 0xfe give 2f 73 2f 61 fe, the hex looked for below.
  result.units[0].path = "/s/a\xfe";
  result.left_out.resize(1);
  result.left_out[0].path = "/s/a\xff";
  const std::string json = render_reclaim_json(result);
  // Both show as "/s/a\uFFFD"; their bytes tell them apart.
  EXPECT_NE(json.find("\"path_hex\": \"2f732f61fe\""), std::string::npos);
  EXPECT_NE(json.find("\"path_hex\": \"2f732f61ff\""), std::string::npos);
}

}  // namespace
}  // namespace koru
