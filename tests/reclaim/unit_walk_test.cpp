/*
 * Runs UnitWalk over temporary trees and compares what it reports with a separate lstat of the
 * same tree. The visit callback doubles as the hook for changing the tree in mid-walk, so renames
 * and swaps happen at a chosen inode and not by timing. The cases cover reported sizes and names,
 * the bound on open handles, directories replaced or moved during the walk, names met twice, mount
 * points and a root that cannot be listed.
 */
#include "reclaim/unit_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "../support/temp_tree.h"

namespace koru {
namespace {

using testing::TempTree;

// Every inode of the tree at `root` as lstat sees it, with the number of
// names it has there: what the walk must report.
std::map<std::pair<std::uint64_t, std::uint64_t>, std::pair<ByteCounts, int>> lstat_tree(
    const std::string& root) {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::pair<ByteCounts, int>> inodes;
  const auto take = [&](const std::string& path) {
    struct stat metadata;
    ASSERT_EQ(::lstat(path.c_str(), &metadata), 0) << path;
    auto& [size, names] = inodes[{metadata.st_dev, metadata.st_ino}];
    // st_blocks counts units of 512 bytes whatever the file system's block size, so this is the
    // space allocated, while st_size is the length.
    size = ByteCounts{static_cast<std::uint64_t>(metadata.st_blocks) * 512,
                      static_cast<std::uint64_t>(metadata.st_size)};
    ++names;
  };
  // The iterator yields the entries below root but not root itself, which the walk does report.
  take(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    take(entry.path().string());
  }
  return inodes;
}

// Each count includes the handle this listing itself holds, so two counts with nothing opened
// between them are equal.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Holds a temporary tree and what a walk reported about it, keyed by device and inode. The number
// beside the size counts reports, so a file with two names must be reported twice to match
// lstat_tree. found is not cleared between runs; a test that walks twice does that itself.
class Walk : public ::testing::Test {
 protected:
  // Walks `relative` with `walk`, calling `on_visit` for every inode reported,
  // and collects them by identity.
  WalkGaps run(UnitWalk& walk, const std::string& relative,
               const std::function<void(const WalkedInode&)>& on_visit = {}) {
    const int fd = ::open(t.path(relative).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    WalkGaps gaps = walk.walk(fd, t.path(relative), true, [&](const WalkedInode& inode) {
      auto& [size, names] = found[{inode.dev, inode.ino}];
      size = inode.size;
      ++names;
      if (on_visit) {
        on_visit(inode);
      }
    });
    ::close(fd);
    return gaps;
  }

  std::uint64_t ino(const std::string& relative) { return id(relative).second; }

  std::pair<std::uint64_t, std::uint64_t> id(const std::string& relative) {
    struct stat metadata;
    EXPECT_EQ(::lstat(t.path(relative).c_str(), &metadata), 0) << relative;
    return {metadata.st_dev, metadata.st_ino};
  }

  TempTree t;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::pair<ByteCounts, int>> found;
};

TEST_F(Walk, ReportsEveryInodeAsLstatSeesIt) {
  t.file("u/a/file", std::string(10000, 'x'));
  t.sized("u/a/sparse", 50 << 20);
  t.link("u/a/link", "/etc");
  t.link("u/dangling", "nowhere");
  ASSERT_EQ(::mkfifo(t.path("u/fifo").c_str(), 0600), 0);
  t.file("u/b/two-names", "x");
  ASSERT_EQ(::link(t.path("u/b/two-names").c_str(), t.path("u/b/other-name").c_str()), 0);
  for (int i = 0; i < 300; ++i) {
    t.dir("u/many/" + std::string(60, 'n') + std::to_string(i));  // a directory of many blocks
  }
  t.dir("u/empty");
  UnitWalk walk;
  const WalkGaps gaps = run(walk, "u");
  EXPECT_EQ(gaps, WalkGaps{});
  EXPECT_EQ(found, lstat_tree(t.path("u")));
}

TEST_F(Walk, DepthHoldsABoundedNumberOfHandles) {
  std::string deep = "u";
  for (int level = 0; level < 120; ++level) {
    deep += "/d" + std::to_string(level);
    t.file(deep + "/f", "x");
    // A second subtree at each level means that, whichever is entered first, another is still to
    // be done when the walk comes back up.
    t.dir(deep + "/side" + std::to_string(level) + "/leaf");
  }
  const std::size_t before = open_descriptors();
  std::size_t most = 0;
  UnitWalk walk;
  const WalkGaps gaps =
      run(walk, "u", [&](const WalkedInode&) { most = std::max(most, open_descriptors()); });
  EXPECT_EQ(gaps, WalkGaps{});
  EXPECT_EQ(found, lstat_tree(t.path("u")));
  // The caller's handle, the walk's own and the one /proc/self/fd takes to list itself.
  EXPECT_LE(most, before + 1 + UnitWalk::kMaxOpenDirectories + 1);
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(Walk, DirectoriesSwappedAfterTheListingAreNotEntered) {
  // Once the last of t's entries has been read, the walk enters them: a
  // swap then is what a change during the walk looks like.
  t.file("u/t/as-link/mine", "m");
  t.file("u/t/as-other/mine", "m");
  t.file("u/t/as-file/mine", "m");
  t.file("elsewhere/secret", std::string(5000, 's'));
  t.file("other/secret", std::string(5000, 'o'));
  const std::set<std::uint64_t> listed = {ino("u/t/as-link"), ino("u/t/as-other"),
                                          ino("u/t/as-file")};
  // Identities are taken before the swap, because afterwards these paths lead to other files.
  const auto never = {id("elsewhere/secret"), id("other/secret"), id("u/t/as-link/mine")};
  std::size_t seen = 0;
  UnitWalk walk;
  const WalkGaps gaps = run(walk, "u", [&](const WalkedInode& inode) {
    // Only visits to the three listed directories advance seen, and only the third gets past this
    // line, so the swap runs once, when all three names have been reported.
    if (listed.count(inode.ino) == 0 || ++seen != listed.size()) {
      return;
    }
    std::filesystem::rename(t.path("u/t/as-link"), t.path("as-link.moved"));
    std::filesystem::create_directory_symlink(t.path("elsewhere"), t.path("u/t/as-link"));
    std::filesystem::rename(t.path("u/t/as-other"), t.path("as-other.moved"));
    std::filesystem::rename(t.path("other"), t.path("u/t/as-other"));
    std::filesystem::rename(t.path("u/t/as-file"), t.path("as-file.moved"));
    t.file("u/t/as-file", "now a file");
  });
  EXPECT_EQ(gaps.skipped, 3u);
  EXPECT_EQ(gaps.first_skipped_error, "changed while it was read");
  for (const auto& identity : never) {
    EXPECT_EQ(found.count(identity), 0u);
  }
}

// Two deep chains under P; from the deepest file of the first one met, that
// chain is moved out of the tree (and, with `lose_the_way`, P renamed): the
// handle of P was given up long before, and ".." of the moved chain no longer
// leads back to it.
class ParentMoved : public Walk, public ::testing::WithParamInterface<bool> {};

// Without the rename of P, the moved chain has been read to its end and the walk finds P again by
// name, so nothing is lost. With it, that name leads nowhere and the sibling chain still to be
// read becomes one skip.
TEST_P(ParentMoved, IsReopenedByNameOrItsRestIsSkipped) {
  const bool lose_the_way = GetParam();
  std::string chain;
  // Four levels more than the handles the walk may hold, so P's own handle is given up before a
  // trigger is reached.
  for (std::size_t level = 0; level < UnitWalk::kMaxOpenDirectories + 4; ++level) {
    chain += "/d";
  }
  t.file("u/P/c1" + chain + "/trigger", "1");
  t.file("u/P/c2" + chain + "/trigger", "2");
  t.dir("away");
  const std::set<std::uint64_t> triggers = {ino("u/P/c1" + chain + "/trigger"),
                                            ino("u/P/c2" + chain + "/trigger")};
  // Taken before any move: the walk that finds its way back must match the tree as it stood, moved
  // chain included.
  const auto whole = lstat_tree(t.path("u"));
  std::string moved;
  UnitWalk walk;
  const WalkGaps gaps = run(walk, "u", [&](const WalkedInode& inode) {
    if (triggers.count(inode.ino) == 0 || !moved.empty()) {
      return;
    }
    // Directory order is not defined, so the inode tells which chain was met first. The path must
    // be looked up before the rename takes it away.
    moved = ino("u/P/c1" + chain + "/trigger") == inode.ino ? "c1" : "c2";
    std::filesystem::rename(t.path("u/P/" + moved), t.path("away/" + moved));
    if (lose_the_way) {
      std::filesystem::rename(t.path("u/P"), t.path("u/renamed"));
    }
  });
  const std::string other = moved == "c1" ? "c2" : "c1";
  const std::string other_now = (lose_the_way ? "u/renamed/" : "u/P/") + other;
  if (!lose_the_way) {
    EXPECT_EQ(gaps, WalkGaps{});
    EXPECT_EQ(found, whole);
    return;
  }
  EXPECT_EQ(gaps.skipped, 1u);
  // The path is the one under which the chain was listed, not the name it has now.
  EXPECT_EQ(gaps.first_skipped_path, t.path("u/P/" + other));
  EXPECT_EQ(gaps.first_skipped_error, "changed while it was read");
  EXPECT_EQ(found.count(id(other_now)), 1u) << "listed with P";
  EXPECT_EQ(found.count(id(other_now + "/d")), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParentMoved, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WayBackLost" : "ReopenedByName";
                         });

TEST_F(Walk, ANameMetTwiceIsReportedOnce) {
  t.file("u/a/moves", std::string(3000, 'm'));
  t.dir("u/a/later");
  // The file has one link throughout, so a second meeting is the same name again and must not
  // raise its count to two.
  const std::uint64_t moves = ino("u/a/moves");
  UnitWalk walk;
  const WalkGaps gaps = run(walk, "u", [&](const WalkedInode& inode) {
    if (inode.ino == moves) {
      // Into a directory entered only after this listing: met again there.
      std::filesystem::rename(t.path("u/a/moves"), t.path("u/a/later/moves"));
    }
  });
  EXPECT_EQ(gaps, WalkGaps{});
  EXPECT_EQ(found, lstat_tree(t.path("u")));

  // A second walk by the same object reports nothing already reported.
  found.clear();
  run(walk, "u");
  EXPECT_TRUE(found.empty());
}

TEST_F(Walk, MountPointsFromTheTableWhenTheKernelGivesNoMountId) {
  t.file("u/mnt/hidden", std::string(4000, 'h'));
  t.file("u/bound-file", "x");
  t.file("u/kept/visible", "v");
  MountPointRule rule;
  rule.use_mount_ids = false;
  // Only whole paths count as mount points: "/" lies above the tree, and the last entry is
  // u/keptx, which shares letters with u/kept but must not hide it.
  rule.mount_points = {"/", t.path("u/mnt"), t.path("u/bound-file"), t.path("u/kept") + "x"};
  UnitWalk walk(rule);
  const WalkGaps gaps = run(walk, "u");
  EXPECT_EQ(gaps.skipped, 0u);
  std::vector<std::string> points = gaps.mount_points;
  std::sort(points.begin(), points.end());
  EXPECT_EQ(points, (std::vector<std::string>{t.path("u/bound-file"), t.path("u/mnt")}));
  auto expected = lstat_tree(t.path("u"));
  // A mount point is left out along with its contents, and is named in the gaps rather than
  // counted as skipped.
  for (const char* hidden : {"u/mnt", "u/mnt/hidden", "u/bound-file"}) {
    expected.erase(id(hidden));
  }
  EXPECT_EQ(found, expected);
}

TEST_F(Walk, UnreadableRootIsOneSkip) {
  t.dir("u");
  const int fd = ::open(t.path("u").c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  UnitWalk walk;
  int visits = 0;
  // An O_PATH handle cannot be listed.
  const WalkGaps gaps = walk.walk(fd, t.path("u"), true, [&](const WalkedInode&) { ++visits; });
  ::close(fd);
  // The root itself is still reported; it is its listing that fails.
  EXPECT_EQ(visits, 1);
  EXPECT_EQ(gaps.skipped, 1u);
  EXPECT_EQ(gaps.first_skipped_path, t.path("u"));
  EXPECT_EQ(gaps.first_skipped_error, "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace koru
