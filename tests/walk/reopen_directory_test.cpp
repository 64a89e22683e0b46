/*
 * Checks that a directory can be opened again from another handle, and that the result is refused
 * unless it is the directory noted earlier. Each test builds a small tree, notes identities with
 * expect(), usually rearranges the tree with renames or links, and then climbs with "..", opens
 * one name, or goes down by several names. The outcome is read from three values: the handle, the
 * error and the number of opens. An fd of -1 with error 0 means that something else was found
 * there, while a nonzero error means a failed call or a refused argument. Every test ends with a
 * descriptor count, so a handle leaked on a refused path fails it too.
 */
#include "walk/reopen_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_tree.h"
#include "walk/directory_handle.h"

namespace koru {
namespace {

// The count includes ".", ".." and the descriptor opendir itself holds, so only the difference
// between two calls means anything.
int open_descriptor_count() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) {
    ++count;
  }
  ::closedir(dir);
  return count;
}

// Handles from open_dir() belong to the fixture and stay open until TearDown. A handle inside a
// Reopened belongs to the test, which passes it to is_now() to have it closed.
class ReopenDirectoryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The fixture's own handles must go first, or they would be counted as leaks.
    for (const int fd : m_fds) {
      ::close(fd);
    }
    EXPECT_EQ(open_descriptor_count(), m_baseline) << "a handle was left open";
  }

  int open_dir(const std::string& relative) {
    const int fd = ::open(m_tree.path(relative).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << relative;
    m_fds.push_back(fd);
    return fd;
  }

  // What the walk would have noted when it first opened `relative`.
  ExpectedDirectory expect(const std::string& relative, bool mount_when_known = false) {
    // The handle opened here stays open until TearDown, so the inode number noted cannot pass to a
    // new directory while the test swaps things around.
    DirectoryIdentity identity;
    struct stat metadata;
    EXPECT_TRUE(identify_directory(open_dir(relative), identity, metadata)) << relative;
    return ExpectedDirectory{identity, mount_when_known};
  }

  // Whether `reached` is a handle of the directory `relative` is now.
  bool is_now(const Reopened& reached, const std::string& relative) {
    // There is no handle to close when the reopening was refused or failed.
    if (reached.fd < 0) {
      return false;
    }
    struct stat got;
    struct stat want;
    const bool same = ::fstat(reached.fd, &got) == 0 &&
                      ::stat(m_tree.path(relative).c_str(), &want) == 0 &&
                      got.st_dev == want.st_dev && got.st_ino == want.st_ino;
    ::close(reached.fd);
    return same;
  }

  void move(const std::string& from, const std::string& to) const {
    // A failed ASSERT leaves only this function; the test that called it goes on.
    ASSERT_EQ(std::rename(m_tree.path(from).c_str(), m_tree.path(to).c_str()), 0)
        << from << " -> " << to;
  }

  testing::TempTree m_tree;
  std::vector<int> m_fds;
  // Declared after the tree, so the tree exists when the count is taken, and no test has opened
  // anything yet.
  const int m_baseline = open_descriptor_count();
};

TEST_F(ReopenDirectoryTest, TheMountIsComparedAsEachCallerAsks) {
  m_tree.dir("d");
  const ExpectedDirectory seen = expect("d");
  // Mount 0 stands for none noted. Were it 0 here, the rows "the same mount" and "no mount noted"
  // would hold the same input and want opposite answers.
  ASSERT_NE(seen.identity.mount, 0u) << "this kernel names no mounts";
  const int fd = open_dir("d");
  struct Case {
    const char* what;
    std::uint64_t mount;
    bool mount_when_known;
    bool accepted;
  };
  // The flag matters only for a noted mount of 0, which it lets pass. A noted mount that differs
  // is refused either way.
  const Case cases[] = {
      {"the same mount", seen.identity.mount, false, true},
      {"the same mount, compared where known", seen.identity.mount, true, true},
      {"another mount", seen.identity.mount + 1, false, false},
      {"another mount, compared where known", seen.identity.mount + 1, true, false},
      {"no mount noted", 0, false, false},
      {"no mount noted, compared where known", 0, true, true},
  };
  for (const Case& c : cases) {
    ExpectedDirectory expected = seen;
    expected.identity.mount = c.mount;
    expected.mount_when_known = c.mount_when_known;
    EXPECT_EQ(is_expected_directory(fd, expected), c.accepted) << c.what;
  }
  // Inode and device must match whatever the flag says.
  for (const bool when_known : {false, true}) {
    ExpectedDirectory other = seen;
    other.mount_when_known = when_known;
    ++other.identity.ino;
    EXPECT_FALSE(is_expected_directory(fd, other)) << "another inode";
    other = seen;
    other.mount_when_known = when_known;
    ++other.identity.dev;
    EXPECT_FALSE(is_expected_directory(fd, other)) << "another device";
  }
}

TEST_F(ReopenDirectoryTest, AncestorIsReachedWithDotDotOnlyWhileItIsStillAbove) {
  m_tree.dir("top/a/b/c");
  m_tree.dir("elsewhere");
  const ExpectedDirectory top = expect("top");
  const ExpectedDirectory b = expect("top/a/b");
  const int c = open_dir("top/a/b/c");

  // From c, one level up is b, two is a and three is top, with one open counted for each "..".
  const Reopened one = open_ancestor(c, 1, b);
  EXPECT_EQ(one.opens, 1u);
  EXPECT_TRUE(is_now(one, "top/a/b"));
  const Reopened three = open_ancestor(c, 3, top);
  EXPECT_EQ(three.opens, 3u);
  EXPECT_TRUE(is_now(three, "top"));
  // ".." climbed fewer levels than the expected directory lies above: some
  // other directory, refused.
  const Reopened short_climb = open_ancestor(c, 2, top);
  EXPECT_EQ(short_climb.fd, -1);
  EXPECT_EQ(short_climb.error, 0);

  // Moved under another parent: ".." now leads there, and is refused.
  move("top/a/b", "elsewhere/b");
  // The parents of c are now b, elsewhere and the root of the tree, so three levels up no longer
  // end at top.
  const Reopened moved = open_ancestor(c, 3, top);
  EXPECT_EQ(moved.fd, -1);
  EXPECT_EQ(moved.error, 0);
  // The directory itself moved along: still itself, wherever it is.
  EXPECT_TRUE(is_now(open_ancestor(c, 1, b), "elsewhere/b"));

  // Zero levels is an invalid argument, even though a handle is at hand.
  EXPECT_EQ(open_ancestor(c, 0, b).error, EINVAL);
}

TEST_F(ReopenDirectoryTest, ChildIsReopenedOnlyWhenTheSameDirectoryStandsUnderItsName) {
  m_tree.dir("p/d/inner");
  m_tree.dir("outside");
  m_tree.file("a-file");
  const int p = open_dir("p");
  const ExpectedDirectory d = expect("p/d");

  const Reopened same = open_child(p, "d", d);
  EXPECT_EQ(same.opens, 1u);
  EXPECT_TRUE(is_now(same, "p/d"));

  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas capture nothing and are handed the tree.
    void (*swap)(const testing::TempTree& tree);
    int error;
  };
  const Case cases[] = {
      {"a directory renamed in its place",
       [](const testing::TempTree& tree) {
         ASSERT_EQ(std::rename(tree.path("p/d").c_str(), tree.path("d-old").c_str()), 0);
         tree.dir("p/d");
       },
       0},
      {"its own child moved up in its place",
       [](const testing::TempTree& tree) {
         ASSERT_EQ(std::rename(tree.path("p/d").c_str(), tree.path("d-old").c_str()), 0);
         ASSERT_EQ(std::rename(tree.path("d-old/inner").c_str(), tree.path("p/d").c_str()), 0);
       },
       0},
      {"a link to it in its place",
       [](const testing::TempTree& tree) {
         ASSERT_EQ(std::rename(tree.path("p/d").c_str(), tree.path("d-old").c_str()), 0);
         // Following this link would reach the very directory expected, so comparing identities
         // could not refuse it; the link itself has to be.
         tree.link("p/d", tree.path("d-old"));
       },
       0},
      {"a link to elsewhere in its place",
       [](const testing::TempTree& tree) {
         ASSERT_EQ(std::rename(tree.path("p/d").c_str(), tree.path("d-old").c_str()), 0);
         tree.link("p/d", tree.path("outside"));
       },
       0},
      {"a file in its place",
       [](const testing::TempTree& tree) {
         ASSERT_EQ(std::rename(tree.path("p/d").c_str(), tree.path("d-old").c_str()), 0);
         ASSERT_EQ(std::rename(tree.path("a-file").c_str(), tree.path("p/d").c_str()), 0);
       },
       0},
      {"gone",
       [](const testing::TempTree& tree) {
         ASSERT_EQ(std::rename(tree.path("p/d").c_str(), tree.path("d-old").c_str()), 0);
       },
       ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.swap(m_tree);
    const Reopened reached = open_child(p, "d", d);
    EXPECT_EQ(reached.fd, -1);
    EXPECT_EQ(reached.error, c.error);
    // Put the tree back for the next case.
    std::filesystem::remove_all(m_tree.path("p/d"));
    // The original still holds "inner" except where that was moved up to p/d and has just been
    // removed. Clearing it in both cases lets it be made afresh below.
    std::filesystem::remove_all(m_tree.path("d-old/inner"));
    // The original directory itself returns, not a copy, so the identity noted in d holds for the
    // next case.
    move("d-old", "p/d");
    m_tree.dir("p/d/inner");
    m_tree.file("a-file");
    const ExpectedDirectory back{d.identity};
    EXPECT_TRUE(is_now(open_child(p, "d", back), "p/d"));
  }
}

TEST_F(ReopenDirectoryTest, OnlyOneEntryNameIsOpened) {
  m_tree.dir("p/d");
  const int p = open_dir("p");
  const ExpectedDirectory parent = expect("p");
  const ExpectedDirectory top = expect(".");
  const ExpectedDirectory d = expect("p/d");
  // Names such as ".", ".." and "d/." are paired with the directory they really lead to, so an
  // identity check alone would accept them. Zero opens shows that the name is refused first. The
  // explicit length 3 keeps the null byte inside the string, which would read as "d" if cut there.
  for (const auto& [name, expected] :
       std::vector<std::pair<std::string, ExpectedDirectory>>{{"", parent},
                                                              {".", parent},
                                                              {"..", top},
                                                              {"d/.", d},
                                                              {"./d", d},
                                                              {std::string("d\0x", 3), d},
                                                              {std::string(256, 'n'), d}}) {
    const Reopened reached = open_child(p, name, expected);
    EXPECT_EQ(reached.fd, -1) << name;
    EXPECT_EQ(reached.error, EINVAL) << name;
    EXPECT_EQ(reached.opens, 0u) << name;
  }
}

TEST_F(ReopenDirectoryTest, WayDownByNamesChecksWhatEachStepAsks) {
  m_tree.dir("base/a/b/c");
  m_tree.dir("evil/b/c");
  const int base = open_dir("base");
  const ExpectedDirectory a = expect("base/a");
  const ExpectedDirectory b = expect("base/a/b");
  const ExpectedDirectory c = expect("base/a/b/c");
  const std::vector<std::string> names = {"a", "b", "c"};
  const ExpectedDirectory expected[] = {a, b, c};
  // Which steps are checked, one bit each.
  const auto down = [&](unsigned checked, std::size_t steps = 3) {
    // Bit 0 belongs to "a" and bit 2 to "c", so 0b100 checks only the last of three steps. With
    // steps at 2 the way ends at b.
    return open_by_names(base, steps, [&](std::size_t i) {
      return NamedStep{names[i], (checked >> i & 1u) != 0, expected[i]};
    });
  };
  const Reopened all = down(0b111);
  EXPECT_EQ(all.opens, 3u);
  EXPECT_TRUE(is_now(all, "base/a/b/c"));
  EXPECT_TRUE(is_now(down(0b100), "base/a/b/c"));
  EXPECT_TRUE(is_now(down(0b011, 2), "base/a/b"));
  EXPECT_GE(::fcntl(base, F_GETFD), 0) << "the base stays open";

  // The last step must be checked.
  const Reopened unchecked = down(0b011);
  // Bit 2 is clear, so step c would go unchecked. The same mask passed above with two steps, where
  // b is the last and its bit is set.
  EXPECT_EQ(unchecked.fd, -1);
  EXPECT_EQ(unchecked.error, EINVAL);
  EXPECT_EQ(down(0, 0).error, EINVAL);

  // The middle directory swapped for another one holding the same names:
  // a checked step stops at once, an unchecked one goes on to the last,
  // which is another directory.
  move("base/a/b", "b-old");
  move("evil/b", "base/a/b");
  for (const unsigned checked : {0b111u, 0b100u}) {
    const Reopened swapped = down(checked);
    EXPECT_EQ(swapped.fd, -1) << checked;
    EXPECT_EQ(swapped.error, 0) << checked;
    // With 0b111 the opens are a and the wrong b, which makes 2. With 0b100 they are a, the wrong
    // b and its c, which makes 3.
    EXPECT_EQ(swapped.opens, checked == 0b111u ? 2u : 3u) << checked;
  }
  // A link to the real one in its place is never followed, checked or not.
  move("base/a/b", "evil/b");
  // Behind this link lies the real b with the real c, so with 0b100 a followed link would end at
  // the expected directory.
  m_tree.link("base/a/b", m_tree.path("b-old"));
  for (const unsigned checked : {0b111u, 0b100u}) {
    const Reopened linked = down(checked);
    EXPECT_EQ(linked.fd, -1) << checked;
    EXPECT_EQ(linked.error, 0) << checked;
    // Opening a counts as one and the step that meets the link as the second; c is not tried.
    EXPECT_EQ(linked.opens, 2u) << checked;
  }
  // Gone: the error says so.
  ASSERT_EQ(::unlink(m_tree.path("base/a/b").c_str()), 0);
  EXPECT_EQ(down(0b111).error, ENOENT);
}

}  // namespace
}  // namespace koru
