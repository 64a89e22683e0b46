/*
 * Tests which documents get a package section, and that host facts are gathered from the store
 * path for such documents alone.
 */
#include "report/host_facts.h"

#include <gtest/gtest.h>

namespace koru {
namespace {

TEST(PackageSectionBytes, FollowsTheFirstDataDeployRecordWithLogicalBytes) {
  struct Case {
    std::vector<CategoryUsage> categories;
    std::optional<std::uint64_t> expected;
  };
  // The first data_deploy record decides alone: with logical bytes 0 and then 9 there is no
  // section, and with 9 and then 4 the answer is 9, not 13.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{Category::other, 5, 5}}, std::nullopt},
      {{{Category::data_deploy, 7, 0}}, std::nullopt},
      {{{Category::data_deploy, 7, 0}, {Category::data_deploy, 1, 9}}, std::nullopt},
      {{{Category::other, 5, 5}, {Category::data_deploy, 1, 9}}, 9u},
      {{{Category::data_deploy, 1, 9}, {Category::data_deploy, 1, 4}}, 9u},
  };
  for (const Case& c : cases) {
    ScanResult result;
    result.categories = c.categories;
    EXPECT_EQ(package_section_bytes(result), c.expected);
  }
}

TEST(GatherHostFacts, ReadsNothingForAReportWithoutPackageSection) {
  EXPECT_FALSE(gather_host_facts(ScanResult{}, "/nonexistent/store").packages);

  ScanResult result;
  result.categories = {{Category::data_deploy, 1, 9}};
  const HostFacts facts = gather_host_facts(result, "/nonexistent/store");
  // A missing store still yields a value, so the outcome and the path tried can be reported.
  ASSERT_TRUE(facts.packages);
  EXPECT_EQ(facts.packages->outcome, DebListsOutcome::base_missing);
  EXPECT_EQ(facts.packages->base, "/nonexistent/store");
}

}  // namespace
}  // namespace koru
