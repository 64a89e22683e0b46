#include "scanner/gap_walks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../support/temp_tree.h"
#include "util/path.h"

namespace koru {
namespace {

// The scratch tree, with files given by size and the sizes they take.
class Scratch : public testing::TempTree {
 public:
  void file(const std::string& relative, std::size_t bytes) const {
    TempTree::file(relative, std::string(bytes, 'x'));
  }
  std::uint64_t physical(const std::string& relative) const {
    struct stat metadata;
    EXPECT_EQ(::lstat(path(relative).c_str(), &metadata), 0) << relative;
    return static_cast<std::uint64_t>(metadata.st_blocks) * 512;
  }
  struct stat metadata(const std::string& relative) const {
    struct stat out;
    EXPECT_EQ(::lstat(path(relative).c_str(), &out), 0) << relative;
    return out;
  }
};

TEST(WalkGapParts, ChargesWhatNoRootCoveredOnceWhateverTheThreads) {
  Scratch tree;
  tree.file("root/charged", 100000);
  tree.file("out/big", 300000);
  tree.file("out/sub/small", 5000);
  tree.file("out/sub/charged-elsewhere", 7000);
  // A second name of big beyond the roots, and one of a file a root charged.
  ASSERT_EQ(::link(tree.path("out/big").c_str(), tree.path("out/sub/big-again").c_str()), 0);
  ASSERT_EQ(::link(tree.path("root/charged").c_str(), tree.path("out/also-charged").c_str()), 0);
  ASSERT_EQ(::symlink("big", tree.path("out/link").c_str()), 0);
  ::sync();

  const std::string mount = normalize_path(tree.root());
  const std::vector<MountEntry> mounts;
  const std::vector<std::string> roots = {normalize_path(tree.path("root"))};
  const GapWalkContext context{&mounts, &roots, 64 * 1024};
  const dev_t dev = tree.metadata("").st_dev;
  const IdentityPolicy identities;

  std::optional<DeviceGapWalk> first;
  for (const std::size_t threads : {1, 4}) {
    TreeWalker walker(threads);
    ChargedInodes charged(walker.threads() > 1);
    // What the roots' walk charged.
    charged.insert(charged.device(dev), tree.metadata("root/charged").st_ino);
    charged.insert(charged.device(dev), tree.metadata("out/sub/charged-elsewhere").st_ino);
    NonRegularBlocks blocks(walker.threads(), &identities);
    walker.observe(&blocks);
    auto found = walk_gap_parts(walker, charged, blocks, {GapWalkTarget{dev, mount}}, context);
    walker.observe(nullptr);
    ASSERT_TRUE(found.contains(dev));
    const DeviceGapWalk& walk = found.at(dev);
    EXPECT_EQ(walk.outside_roots, tree.physical("out/big") + tree.physical("out/sub/small"))
        << threads << " threads";
    ASSERT_EQ(walk.outside_places.size(), 1u);
    const TreeDir& top = walk.outside_places.front();
    EXPECT_EQ(top.name, mount);
    EXPECT_EQ(top.files, 2u);
    // The root is not entered again: the only kept directory is out.
    ASSERT_EQ(top.dirs.size(), 1u);
    const TreeDir& out = top.dirs.front();
    EXPECT_EQ(out.name, "out");
    // Charged once, at the name the sequential walk meets first, which the
    // listing order decides: big in out, or big-again in out/sub.
    std::size_t kept = out.large_files.size();
    for (const TreeDir& dir : out.dirs) {
      kept += dir.name == "sub" && dir.large_files.size() == 1 &&
              dir.large_files.front().name == "big-again";
    }
    EXPECT_EQ(kept, 1u);
    EXPECT_TRUE(walk.hidden_places.empty());
    // The directories met (the scratch root, out, out/sub) and the link.
    const std::uint64_t non_regular = tree.physical("") + tree.physical("out") +
                                      tree.physical("out/sub") + tree.physical("out/link");
    EXPECT_EQ(blocks.totals()[dev], non_regular) << threads << " threads";
    if (first) {
      EXPECT_EQ(walk.outside_places, first->outside_places);
      EXPECT_EQ(walk.under_mount_points_checked, first->under_mount_points_checked);
    } else {
      first = walk;
    }
  }
}

}  // namespace
}  // namespace koru
