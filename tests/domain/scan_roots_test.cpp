/*
 * Checks which directories a scan starts from and how much weight each gets. build_scan_roots is
 * run on a small fake system below a temporary directory, and the paths it returns are written as
 * if that directory were the root. It gives two lists that belong together: the roots to walk, and
 * records of names left out because they show an object that is already a root or because they
 * link out of a home. The smaller helpers for path order, weights and homes are tested on plain
 * strings.
 */
#include "domain/scan_roots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_tree.h"

namespace koru {
namespace {

// Plain byte order would put /a-b before /a/b, since the dash sorts below the slash. Compared by
// component, a is a prefix of a-b and comes first, which keeps a directory next to what lies below
// it. Letters compare by byte, so B precedes a, and equal paths are not less than each other, as
// sorting requires.
TEST(PathOrderTest, ComparesComponentByComponent) {
  EXPECT_TRUE(path_order_less("/a/b", "/a-b"));
  EXPECT_FALSE(path_order_less("/a-b", "/a/b"));
  EXPECT_TRUE(path_order_less("/a", "/a/b"));
  EXPECT_FALSE(path_order_less("/a/b", "/a"));
  EXPECT_FALSE(path_order_less("/a", "/a"));
  EXPECT_TRUE(path_order_less("/home/u/.cache/quillfen", "/home/u/.quillfen"));
  EXPECT_TRUE(path_order_less("/B", "/a"));
}

TEST(RootWeightTest, ByCategoryOfTheRoot) {
  EXPECT_EQ(root_weight("/home"), 150u);
  EXPECT_EQ(root_weight("/sysroot/ostree/deploy/zenlar/deploy"), 14u);
  EXPECT_EQ(root_weight("/boot/immutable"), 14u);
  EXPECT_EQ(root_weight("/persistent/ostree/data"), 20u);
  EXPECT_EQ(root_weight("/persistent/overlay/data"), 18u);
  EXPECT_EQ(root_weight("/persistent/ostree/snapshot"), 10u);
  EXPECT_EQ(root_weight("/var/lib/quillfen"), 24u);
  EXPECT_EQ(root_weight("/home/u/.quillfen"), 24u);
  EXPECT_EQ(root_weight("/persistent/srv"), 12u);

  // The name with the byte 0xFF is not valid UTF-8, so its key in the result holds U+FFFD instead.
  // Looking up a weight by the raw path would miss it.
  const std::vector<std::string> roots = {"/home", "/persistent/\xff", "/persistent/srv"};
  const RootWeights weights = root_weights(roots);
  EXPECT_EQ(
      weights,
      (RootWeights{{"/home", 150}, {"/persistent/\xef\xbf\xbd", 12}, {"/persistent/srv", 12}}));
}

class ScanRootsTest : public ::testing::Test {
 protected:
  // Some entries are there to be passed over: user3 has a .cache without a package directory, and
  // not-a-dir is a plain file among the homes. The file a-file directly in /persistent does become
  // a root.
  void SetUp() override {
    for (const char* dir : {"sysroot/ostree/deploy/zenlar/deploy", "persistent/ostree/data",
                            "persistent/overlay/data", "persistent/ostree/snapshot",
                            "persistent/home/user1/.quillfen", "persistent/home/user2/.quillfen",
                            "persistent/home/user2/.cache/quillfen", "persistent/home/user3/.cache",
                            "persistent/srv", "persistent/zz"}) {
      std::filesystem::create_directories(m_fs + "/" + dir);
    }
    std::ofstream(m_fs + "/persistent/a-file") << "x";
    std::ofstream(m_fs + "/persistent/home/not-a-dir") << "x";
    // /home shows the same directory as /persistent/home, as a bind mount would.
    std::filesystem::create_directory_symlink("persistent/home", m_fs + "/home");
    // A dangling entry of /persistent does not exist and is dropped.
    std::filesystem::create_symlink("nowhere", m_fs + "/persistent/dangling");
  }
  testing::TempTree m_tree;
  // Initialised from m_tree, so it has to stay declared after it.
  const std::string m_fs = m_tree.root();
};

// The fixed directories come first, then /home, then the remaining entries of /persistent in path
// order. As /home is taken before /persistent/home is met, the latter becomes the alias and the
// tree is walked once. The parents /persistent/ostree and /persistent/overlay are neither roots
// nor aliases.
TEST_F(ScanRootsTest, FullModeWalksHomeAndRecordsItsAlias) {
  const ScanRoots built = build_scan_roots(ScanMode::full, m_fs);
  EXPECT_EQ(built.roots, (std::vector<std::string>{
                             "/sysroot/ostree/deploy/zenlar/deploy",
                             "/persistent/ostree/data",
                             "/persistent/overlay/data",
                             "/persistent/ostree/snapshot",
                             "/home",
                             "/persistent/a-file",
                             "/persistent/srv",
                             "/persistent/zz",
                         }));
  EXPECT_EQ(built.aliases,
            (std::vector<AliasRecord>{{"/home", "/persistent/home", "same-filesystem-object"}}));
}

// /home itself is no root here, so /persistent/home has nothing to be an alias of and gets no
// record.
TEST_F(ScanRootsTest, ImmutableModeWalksOnlyThePackageDirectoriesOfHomes) {
  const ScanRoots built = build_scan_roots(ScanMode::immutable, m_fs);
  EXPECT_EQ(built.roots, (std::vector<std::string>{
                             "/sysroot/ostree/deploy/zenlar/deploy",
                             "/persistent/ostree/data",
                             "/persistent/overlay/data",
                             "/persistent/ostree/snapshot",
                             "/home/user1/.quillfen",
                             "/home/user2/.cache/quillfen",
                             "/home/user2/.quillfen",
                             "/persistent/a-file",
                             "/persistent/srv",
                             "/persistent/zz",
                         }));
  EXPECT_TRUE(built.aliases.empty());
}

TEST_F(ScanRootsTest, EveryLaterNameOfAnObjectIsAnAliasOfItsFirstRoot) {
  // Hard links and links to earlier entries, the earlier root several places
  // back; an alias of an alias names the first root.
  ASSERT_EQ(::link((m_fs + "/persistent/a-file").c_str(), (m_fs + "/persistent/x-file").c_str()),
            0);
  std::filesystem::create_symlink("srv", m_fs + "/persistent/y-srv");
  // z-file leads to x-file, which is itself a hard link to a-file, so the record has to name
  // a-file.
  std::filesystem::create_symlink("x-file", m_fs + "/persistent/z-file");
  // The name data sorts before a root such as srv but matches a fixed root from the start of the
  // list.
  std::filesystem::create_symlink("ostree/data", m_fs + "/persistent/data");
  const ScanRoots built = build_scan_roots(ScanMode::immutable, m_fs);
  EXPECT_EQ(built.roots, (std::vector<std::string>{
                             "/sysroot/ostree/deploy/zenlar/deploy",
                             "/persistent/ostree/data",
                             "/persistent/overlay/data",
                             "/persistent/ostree/snapshot",
                             "/home/user1/.quillfen",
                             "/home/user2/.cache/quillfen",
                             "/home/user2/.quillfen",
                             "/persistent/a-file",
                             "/persistent/srv",
                             "/persistent/zz",
                         }));
  EXPECT_EQ(built.aliases,
            (std::vector<AliasRecord>{
                {"/persistent/ostree/data", "/persistent/data", "same-filesystem-object"},
                {"/persistent/a-file", "/persistent/x-file", "same-filesystem-object"},
                {"/persistent/srv", "/persistent/y-srv", "same-filesystem-object"},
                {"/persistent/a-file", "/persistent/z-file", "same-filesystem-object"},
            }));
}

// A user's package directory is looked up from the home: a link that leads
// out of it, absolute or by "..", to a directory or nowhere, is left out with
// a record, and what it points to is never looked at (here it would have
// made the real /persistent/srv root an alias of the link). A link that
// stays in the home is followed.
TEST_F(ScanRootsTest, PackageDirectoriesThatLinkOutOfTheirHomeAreLeftOut) {
  const std::string homes = m_fs + "/persistent/home";
  std::filesystem::create_directories(homes + "/mallory/.cache");
  std::filesystem::create_directories(homes + "/carol/data/q");
  std::filesystem::create_directories(homes + "/carol/.cache");
  std::filesystem::create_directories(homes + "/trudy");
  std::filesystem::create_directories(homes + "/erin");
  std::filesystem::create_directories(homes + "/dave");
  // This directory makes dave's path below resolve to something real, so only the link check can
  // leave it out.
  std::filesystem::create_directories(m_fs + "/outside/quillfen");
  std::filesystem::create_directory_symlink(m_fs + "/persistent/srv", homes + "/mallory/.quillfen");
  std::filesystem::create_directory_symlink(m_fs + "/outside", homes + "/mallory/.cache/quillfen");
  // From trudy's home the two steps up end in /persistent/zz, which is a root in its own right and
  // must stay one.
  std::filesystem::create_directory_symlink("../../zz", homes + "/trudy/.quillfen");
  std::filesystem::create_directory_symlink(m_fs + "/nowhere", homes + "/erin/.quillfen");
  // Here the link is .cache, a middle part of the path, and not the package directory itself.
  std::filesystem::create_directory_symlink(m_fs + "/outside", homes + "/dave/.cache");
  // Resolved from carol's .cache, this leads to data/q in the same home, so the root is kept under
  // the name of the link.
  std::filesystem::create_directory_symlink("../data/q", homes + "/carol/.cache/quillfen");

  const ScanRoots built = build_scan_roots(ScanMode::immutable, m_fs);
  const std::vector<std::string> roots = {
      "/sysroot/ostree/deploy/zenlar/deploy",
      "/persistent/ostree/data",
      "/persistent/overlay/data",
      "/persistent/ostree/snapshot",
      "/home/carol/.cache/quillfen",
      "/home/user1/.quillfen",
      "/home/user2/.cache/quillfen",
      "/home/user2/.quillfen",
      "/persistent/a-file",
      "/persistent/srv",
      "/persistent/zz",
  };
  const std::string leaves = "link leaves the home";
  // The first field is empty because these records belong to no root, unlike aliases, which name
  // one there. Code that reads the list has to allow for both kinds.
  const std::vector<AliasRecord> left_out = {
      {"", "/home/dave/.cache/quillfen", leaves},    {"", "/home/erin/.quillfen", leaves},
      {"", "/home/mallory/.cache/quillfen", leaves}, {"", "/home/mallory/.quillfen", leaves},
      {"", "/home/trudy/.quillfen", leaves},
  };
  EXPECT_EQ(built.roots, roots);
  EXPECT_EQ(built.aliases, left_out);
}

// A home is returned only for a path strictly below /home/NAME, so /home/u itself gives an empty
// string. The match is on whole components, which rules out /homework, and /persistent/home does
// not count although it may show the same directories.
TEST(ConfiningHomeTest, IsTheHomeOfARootBelowOne) {
  EXPECT_EQ(confining_home("/home/u/.quillfen"), "/home/u");
  EXPECT_EQ(confining_home("/home/u/.cache/quillfen"), "/home/u");
  EXPECT_EQ(confining_home("/home/u"), "");
  EXPECT_EQ(confining_home("/home"), "");
  EXPECT_EQ(confining_home("/homework/u/x"), "");
  EXPECT_EQ(confining_home("/persistent/home/u/x"), "");
  EXPECT_EQ(confining_home("/var/lib/quillfen"), "");
}

TEST_F(ScanRootsTest, UnreadableOrMissingDirectoriesAddNothing) {
  // Even the fixed roots are dropped when they do not exist.
  const ScanRoots built = build_scan_roots(ScanMode::immutable, m_fs + "/nothing-here");
  EXPECT_TRUE(built.roots.empty());
  EXPECT_TRUE(built.aliases.empty());
}

}  // namespace
}  // namespace koru
