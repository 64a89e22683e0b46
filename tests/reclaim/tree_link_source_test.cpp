/*
 * Checks how TreeLinkSource walks the units that find_units has listed, above all when the tree
 * changes between the two steps. The helper walk lists the units, runs a change given by the test,
 * then walks the recorded targets and collects the links reported. Tests compare inode numbers,
 * which stay the same when a file is renamed, so content from a wrong directory would be noticed.
 */
#include "reclaim/tree_link_source.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "../report/temp_tree.h"
#include "reclaim/unit_finder.h"

namespace koru {
namespace {

using testing::TempTree;

class TreeLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* unit : {"snap/s1", "snap/s2", "snap/s3", "snap/s4"}) {
      t.file(std::string(unit) + "/file", "x");
    }
    t.file("elsewhere/secret", std::string(9000, 's'));
    t.file("other/secret", std::string(9000, 'o'));
    // Not created here: only the test on origin files makes this directory, and otherwise the four
    // snapshots are the only units.
    layout.system_deploy = t.path("sys");
    layout.data_deploy = t.path("none");
    layout.layer = t.path("none");
    layout.snapshot = t.path("snap");
  }

  // Walks what find_units listed, after `change` has run.
  std::vector<UnitWalkResult> walk(const std::function<void()>& change) {
    Result<std::vector<FoundUnit>> found = find_units(layout);
    EXPECT_TRUE(found.ok());
    std::vector<UnitTarget> targets;
    for (const FoundUnit& unit : *found) {
      paths.push_back(unit.unit.path);
      targets.push_back(unit.target);
    }
    // The change has to run after the targets are recorded and before the source reads them, or
    // the walk would find the tree it was told about.
    change();
    TreeLinkSource source(std::move(targets), "", MountPointRule{});
    source.for_each_link([&](const FoundLink& link) {
      links.push_back(link);
      // links keeps one element for each name reported, while this set holds an inode once.
      inodes.insert(link.ino);
    });
    return source.unit_results();
  }

  std::uint64_t ino(const std::string& relative) {
    struct stat metadata;
    EXPECT_EQ(::lstat(t.path(relative).c_str(), &metadata), 0) << relative;
    return metadata.st_ino;
  }

  TempTree t;
  ReclaimLayout layout;
  std::vector<std::string> paths;
  std::vector<FoundLink> links;
  std::set<std::uint64_t> inodes;
};

TEST_F(TreeLinks, UnitsThatChangedAfterTheListingAreLeftOut) {
  const std::vector<UnitWalkResult> results = walk([&] {
    std::filesystem::rename(t.path("snap/s1"), t.path("s1.moved"));
    // Each unit meets a different fate: s1 becomes a link to a directory, s2 another real
    // directory under the same name, and s3 disappears. A check of the file type alone would miss
    // s2.
    std::filesystem::create_directory_symlink(t.path("elsewhere"), t.path("snap/s1"));
    std::filesystem::rename(t.path("snap/s2"), t.path("s2.moved"));
    std::filesystem::rename(t.path("other"), t.path("snap/s2"));
    std::filesystem::remove_all(t.path("snap/s3"));
  });
  ASSERT_EQ(paths, (std::vector<std::string>{t.path("snap/s1"), t.path("snap/s2"),
                                             t.path("snap/s3"), t.path("snap/s4")}));
  EXPECT_EQ(results[0].outcome, UnitOutcome::changed);
  EXPECT_EQ(results[1].outcome, UnitOutcome::changed);
  EXPECT_EQ(results[2].outcome, UnitOutcome::vanished);
  EXPECT_EQ(results[3].outcome, UnitOutcome::walked);
  for (const FoundLink& link : links) {
    EXPECT_EQ(link.unit, 3u);
  }
  // Exact equality shows that nothing below elsewhere or other was reported under the old names.
  EXPECT_EQ(inodes, (std::set<std::uint64_t>{ino("snap/s4"), ino("snap/s4/file")}));
}

TEST_F(TreeLinks, ADeploymentsOriginFileGoesWithIt) {
  t.file("sys/a.0/usr/f", "x");
  t.file("sys/a.0.origin", "[origin]\n");
  t.dir("sys/b.0");
  t.link("sys/b.0.origin", "a.0.origin");
  const std::vector<UnitWalkResult> results = walk([] {});
  // The two deployments and the four snapshots. Deployments come first, so unit 0 is a.0 and unit
  // 1 is b.0.
  ASSERT_EQ(paths.size(), 6u);
  EXPECT_EQ(paths[0], t.path("sys/a.0"));
  std::set<std::uint64_t> of_a;
  std::set<std::uint64_t> of_b;
  for (const FoundLink& link : links) {
    (link.unit == 0 ? of_a : link.unit == 1 ? of_b : inodes).insert(link.ino);
  }
  EXPECT_EQ(of_a, (std::set<std::uint64_t>{ino("sys/a.0"), ino("sys/a.0/usr"), ino("sys/a.0/usr/f"),
                                           ino("sys/a.0.origin")}));
  EXPECT_EQ(of_b, (std::set<std::uint64_t>{ino("sys/b.0")})) << "a link is no origin file";
}

}  // namespace
}  // namespace koru
