#include "reclaim/tree_link_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../support/temp_tree.h"
#include "reclaim/link_tally.h"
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

  // Walks what find_units listed, after `change` has run; `during` sees each
  // link as it is found, while the walk goes on.
  std::vector<UnitWalkResult> walk(const std::function<void()>& change,
                                   const std::function<void(const FoundLink&)>& during = {}) {
    Result<std::vector<FoundUnit>> found = find_units(layout);
    EXPECT_TRUE(found.ok());
    std::vector<UnitTarget> targets;
    for (const FoundUnit& unit : *found) {
      paths.push_back(unit.unit.path);
      targets.push_back(unit.target);
    }
    change();
    TreeLinkSource source(std::move(targets), "", MountPointRule{});
    source.for_each_link([&](const FoundLink& link) {
      links.push_back(link);
      inodes.insert(link.ino);
      if (during) {
        during(link);
      }
    });
    return source.unit_results();
  }

  struct stat size(const std::string& relative) {
    struct stat metadata;
    EXPECT_EQ(::lstat(t.path(relative).c_str(), &metadata), 0) << relative;
    return metadata;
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

// A user links a file from outside into a directory of a unit it can write,
// and renames the unit's name into a directory the walk reaches later, right
// after the walk met it: the walk meets it twice, each time with st_nlink 2,
// which looks like both links inside the unit. Neither sighting may make it
// exclusive. Likewise a file met with one link that is then linked from
// outside and moved on is counted once.
TEST_F(TreeLinks, ANameMovedDuringTheWalkMakesNothingExclusive) {
  t.file("snap/s1/a/f", std::string(20000, 'f'));
  t.dir("snap/s1/a/sub");
  ASSERT_EQ(::link(t.path("snap/s1/a/f").c_str(), t.path("elsewhere/keep").c_str()), 0);
  t.file("snap/s2/a/g", std::string(30000, 'g'));
  t.dir("snap/s2/a/sub");
  const std::uint64_t f = ino("snap/s1/a/f");
  const std::uint64_t g = ino("snap/s2/a/g");
  // Past the granularity of a coarse clock: the rename's change time differs.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  bool moved_f = false;
  bool moved_g = false;
  (void)walk([] {},
             [&](const FoundLink& link) {
               // Both files are met while their directory "a" is listed;
               // "a/sub" is entered after.
               if (link.ino == f && !moved_f) {
                 moved_f = true;
                 std::filesystem::rename(t.path("snap/s1/a/f"), t.path("snap/s1/a/sub/f"));
               }
               if (link.ino == g && !moved_g) {
                 moved_g = true;
                 ASSERT_EQ(::link(t.path("snap/s2/a/g").c_str(), t.path("other/g").c_str()), 0);
                 std::filesystem::rename(t.path("snap/s2/a/g"), t.path("snap/s2/a/sub/g"));
               }
             });
  ASSERT_TRUE(moved_f && moved_g);
  EXPECT_EQ(
      std::count_if(links.begin(), links.end(), [&](const FoundLink& l) { return l.ino == f; }), 2)
      << "the moved name is met again";
  EXPECT_EQ(
      std::count_if(links.begin(), links.end(), [&](const FoundLink& l) { return l.ino == g; }), 1)
      << "a file met with one link is not met again";
  LinkTally tally(paths.size());
  for (const FoundLink& link : links) {
    tally.add(link);
  }
  const LinkFigures figures = tally.finish(std::vector<bool>(paths.size(), false));
  const ByteCounts f_size{static_cast<std::uint64_t>(size("snap/s1/a/sub/f").st_blocks) * 512,
                          20000};
  EXPECT_EQ(figures.units[0].exclusive.logical + f_size.logical,
            figures.units[0].referenced.logical)
      << "all of s1 but the moved file is exclusive";
  EXPECT_EQ(figures.units[1].exclusive, figures.units[1].referenced)
      << "one link when it was met: s2 holds it alone, once";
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
