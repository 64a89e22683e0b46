/*
 * Checks the directory walker that hands the path and metadata of each regular file to a callback.
 * The tests build a tree, walk it and compare the reported files; several change the tree or set
 * the cancel flag from inside the callback, to reach states that occur only while a walk is
 * running. The walk returns false when cancelled and true otherwise, even for a root that is
 * missing. Open handles are counted through /proc/self/fd, to check both the limit during a walk
 * and that none remain after it.
 */
#include "scanner/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace koru {
namespace {

class WalkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the name in place, so the array must be writable.
    char pattern[] = "/tmp/koru-walker.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    // rm handles trees deeper than PATH_MAX, which std::filesystem does not.
    const std::string command = "rm -rf '" + m_dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string path(const std::string& relative) const { return m_dir + "/" + relative; }

  // Creates one level only, so a test has to make parents before children.
  void make_dir(const std::string& relative) const {
    ASSERT_EQ(::mkdir(path(relative).c_str(), 0755), 0) << relative;
  }
  void make_file(const std::string& relative, std::size_t size = 1) const {
    std::ofstream(path(relative)) << std::string(size, 'x');
  }

  // Walks `root` and returns the path and size of every reported file.
  std::map<std::string, off_t> walk(const std::string& root,
                                    const std::function<void(std::string_view)>& on_file = {}) {
    std::map<std::string, off_t> files;
    TreeWalker walker;
    EXPECT_TRUE(walker.walk(root, [&](std::string_view file, const struct stat& metadata) {
      EXPECT_TRUE(S_ISREG(metadata.st_mode));
      files.emplace(std::string(file), metadata.st_size);
      // Runs while the walk is still in progress and after the file is recorded, so a test can
      // change the tree under the walker.
      if (on_file) {
        on_file(file);
      }
    }));
    return files;
  }

  std::string m_dir;
};

// The result includes "." and ".." and the handle used for the listing itself. These are the same
// in each call, so only differences between two calls mean anything.
int open_descriptor_count() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) {
    ++count;
  }
  ::closedir(dir);
  return count;
}

TEST_F(WalkerTest, ReportsRegularFilesOnlyAndNeverFollowsLinksBelowTheRoot) {
  make_dir("root");
  make_dir("root/sub");
  make_dir("root/sub/deeper");
  make_dir("outside");
  make_file("outside/secret", 7);
  make_file("root/a", 3);
  make_file("root/sub/b", 5);
  make_file("root/sub/deeper/c", 11);
  // A hard link is a regular file of its own to the walker, which reports it under its own path;
  // charging an inode once is not done at this level.
  ASSERT_EQ(::link(path("root/a").c_str(), path("root/sub/a-link").c_str()), 0);
  ASSERT_EQ(::symlink(path("outside").c_str(), path("root/dir-link").c_str()), 0);
  ASSERT_EQ(::symlink(path("outside/secret").c_str(), path("root/file-link").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("root/fifo").c_str(), 0644), 0);
  // File names are plain bytes: a newline or invalid UTF-8 must come through unchanged.
  make_file("root/line\nbreak", 2);
  make_file("root/bad-\xff\xfe-utf8", 4);

  const auto files = walk(path("root"));
  const std::map<std::string, off_t> expected = {
      {path("root/a"), 3},
      {path("root/sub/b"), 5},
      {path("root/sub/deeper/c"), 11},
      {path("root/sub/a-link"), 3},
      {path("root/line\nbreak"), 2},
      {path("root/bad-\xff\xfe-utf8"), 4},
  };
  EXPECT_EQ(files, expected);
}

TEST_F(WalkerTest, RootKinds) {
  make_dir("tree");
  make_file("tree/f", 9);
  make_file("plain", 6);
  ASSERT_EQ(::symlink(path("tree").c_str(), path("tree-link").c_str()), 0);
  ASSERT_EQ(::symlink(path("plain").c_str(), path("plain-link").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);

  struct Case {
    std::string root;
    std::map<std::string, off_t> expected;
  };
  // A root that is a link to a directory is entered, and its files are reported under the link's
  // name. A link to a file, a fifo and a missing path give no files, and the walk still succeeds.
  const Case cases[] = {
      {path("plain"), {{path("plain"), 6}}},
      {path("tree-link"), {{path("tree-link/f"), 9}}},
      {path("plain-link"), {}},
      {path("fifo"), {}},
      {path("missing"), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walk(c.root), c.expected) << c.root;
  }
}

TEST_F(WalkerTest, DeepChainBeyondPathMaxWithBoundedHandles) {
  constexpr int kDepth = 10000;
  make_dir("chain");
  int fd = ::open(path("chain").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string expected = path("chain");
  // Each level is made relative to the handle of its parent, because the full path soon becomes
  // too long for one system call. Only the current and the next handle are open at a time.
  for (int level = 0; level < kDepth; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    // Puts a file beside the next "d" halfway down, so handles are also counted at a second depth.
    if (level == kDepth / 2) {
      ::close(::openat(fd, "middle", O_WRONLY | O_CREAT, 0644));
    }
    ::close(fd);
    fd = next;
    expected += "/d";
  }
  const int file = ::openat(fd, "bottom", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::write(file, "abc", 3), 3);
  ::close(file);
  ::close(fd);
  expected += "/bottom";
  // 10000 levels of "/d" alone are 20000 bytes, which confirms that the path is beyond the limit.
  ASSERT_GT(expected.size(), static_cast<std::size_t>(PATH_MAX));

  const int baseline = open_descriptor_count();
  int most_open = 0;
  const auto files = walk(path("chain"), [&](std::string_view) {
    // Taken only when a file is reported, so at "middle" and at "bottom".
    most_open = std::max(most_open, open_descriptor_count() - baseline);
  });
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files.count(expected));
  EXPECT_EQ(files.at(expected), 3);
  EXPECT_LE(most_open, static_cast<int>(TreeWalker::kMaxOpenDirectories));
}

// A directory whose handle was closed (because the walk went deep below it)
// and that is replaced before the walk comes back to it is not entered again.
TEST_F(WalkerTest, ReplacedAncestorIsNotReenteredAfterItsHandleWasClosed) {
  for (const bool as_link : {true, false}) {
    SCOPED_TRACE(as_link ? "replaced by a link" : "replaced by a directory");
    const std::string root = as_link ? "link-case" : "dir-case";
    make_dir(root);
    make_dir(root + "/x");
    make_dir(root + "-evil");
    // Several siblings leave work under x after the first chain is finished, so the walk has a
    // reason to come back to x.
    for (int sibling = 0; sibling < 8; ++sibling) {
      std::string chain = root + "/x/s" + std::to_string(sibling);
      std::string evil = root + "-evil/s" + std::to_string(sibling);
      make_dir(chain);
      make_dir(evil);
      make_file(evil + "/evil");
      for (int level = 0; level < 24; ++level) {
        // Siblings keep most levels of the chain unfinished, and so open,
        // while the walk is below them: the shallow handles must be closed.
        const std::string next = chain + "/d" + std::to_string(level);
        make_dir(next);
        for (int k = 0; k < 5; ++k) {
          make_dir(chain + "/e" + std::to_string(k));
        }
        chain = next;
      }
      make_file(chain + "/deep");
      make_file(root + "/x/s" + std::to_string(sibling) + "/near");
    }
    bool swapped = false;
    const auto files = walk(path(root), [&](std::string_view file) {
      // The swap happens once, at the bottom of the first chain reached, when the walk is farthest
      // from x.
      if (swapped || !file.ends_with("/deep")) {
        return;
      }
      swapped = true;
      ASSERT_EQ(::rename(path(root + "/x").c_str(), path(root + "-old").c_str()), 0);
      if (as_link) {
        ASSERT_EQ(::symlink(path(root + "-evil").c_str(), path(root + "/x").c_str()), 0);
      } else {
        ASSERT_EQ(::rename(path(root + "-evil").c_str(), path(root + "/x").c_str()), 0);
      }
    });
    EXPECT_TRUE(swapped);
    int deep = 0;
    for (const auto& [file, size] : files) {
      // Had the walk entered the replacement, the path would still start with x, so it is the name
      // of the planted file that gives it away.
      EXPECT_EQ(file.find("evil"), std::string::npos) << file;
      deep += file.ends_with("/deep") ? 1 : 0;
    }
    // Only the chain that was being walked at the swap is finished; the "deep" files of the other
    // siblings must not turn up.
    EXPECT_EQ(deep, 1);
  }
}

TEST_F(WalkerTest, VanishedEntriesAreSkippedSilently) {
  make_dir("root");
  for (int i = 0; i < 50; ++i) {
    make_file("root/f" + std::to_string(i));
  }
  // Whichever file comes first removes all the others before they are read.
  const auto files = walk(path("root"), [&](std::string_view first) {
    for (int i = 0; i < 50; ++i) {
      const std::string other = path("root/f" + std::to_string(i));
      if (other != first) {
        ::unlink(other.c_str());
      }
    }
  });
  EXPECT_EQ(files.size(), 1u);
}

// The flag is set during the first file and must be noticed before the second. The walker does not
// clear it, so a second walk with the same flag returns false without reporting anything.
TEST_F(WalkerTest, CancelStopsTheWalk) {
  make_dir("root");
  make_file("root/a");
  make_file("root/b");
  std::atomic<bool> cancel{false};
  TreeWalker walker(&cancel);
  int seen = 0;
  EXPECT_FALSE(walker.walk(path("root"), [&](std::string_view, const struct stat&) {
    ++seen;
    cancel = true;
  }));
  EXPECT_EQ(seen, 1);
  EXPECT_FALSE(walker.walk(path("root"), [&](std::string_view, const struct stat&) { ++seen; }));
  EXPECT_EQ(seen, 1);
}

// Every handle a walk opens is closed when it returns, however it ends:
// finished, cut short by cancel, or disturbed by directories that vanish or
// turn into links while it runs.
TEST(WalkerDescriptors, NoHandleOutlivesAWalk) {
  char pattern[] = "/tmp/koru-walker-fds.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // Wide and deeper than the handle limit, so handles are closed and reopened.
  for (int branch = 0; branch < 4; ++branch) {
    std::string chain = dir + "/tree/b" + std::to_string(branch);
    // Three times the handle limit, so that a walk to the bottom cannot keep the whole chain open.
    for (int level = 0; level < 3 * static_cast<int>(TreeWalker::kMaxOpenDirectories); ++level) {
      chain += "/d";
      std::filesystem::create_directories(chain);
      std::ofstream(chain + "/f") << "x";
    }
  }
  std::filesystem::create_directories(dir + "/outside");

  // Taken after the tree is built and before the first walk; each later count must return to it.
  const int baseline = open_descriptor_count();
  std::atomic<bool> cancel{false};
  TreeWalker walker(&cancel);
  int files = 0;
  EXPECT_TRUE(walker.walk(dir + "/tree", [&](std::string_view, const struct stat&) { ++files; }));
  EXPECT_EQ(files, 4 * 3 * static_cast<int>(TreeWalker::kMaxOpenDirectories));
  EXPECT_EQ(open_descriptor_count(), baseline) << "after a whole walk";

  // Cancelled deep inside the tree, with several handles open.
  files = 0;
  // Assigns the result of the comparison, so the flag stays false until the twentieth file.
  EXPECT_FALSE(walker.walk(dir + "/tree",
                           [&](std::string_view, const struct stat&) { cancel = ++files == 20; }));
  // The same walker reads this flag again below, so a flag left set would end the next walk at
  // once.
  cancel = false;
  EXPECT_EQ(open_descriptor_count(), baseline) << "after a cancelled walk";

  // Branches replaced by links to the outside, and removed, under the walk.
  files = 0;
  EXPECT_TRUE(walker.walk(dir + "/tree", [&](std::string_view file, const struct stat&) {
    if (++files == 5) {
      for (const char* branch : {"b0", "b1", "b2", "b3"}) {
        const std::string path = dir + "/tree/" + branch;
        // Leaves the branch that holds the current file alone; the others are moved away and
        // replaced by links while the walk is still running.
        if (!std::string_view(file).starts_with(path + "/")) {
          std::filesystem::rename(path, dir + "/outside/" + branch);
          ASSERT_EQ(::symlink((dir + "/outside").c_str(), path.c_str()), 0);
        }
      }
    }
  }));
  EXPECT_EQ(open_descriptor_count(), baseline) << "after a walk whose tree changed";

  // Roots that are missing or are no directory.
  std::ofstream(dir + "/plain") << "x";
  EXPECT_TRUE(walker.walk(dir + "/missing", [](std::string_view, const struct stat&) {}));
  EXPECT_TRUE(walker.walk(dir + "/plain", [](std::string_view, const struct stat&) {}));
  EXPECT_EQ(open_descriptor_count(), baseline) << "after walks of odd roots";
  // This test does not use the fixture, so it has to remove its own directory.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace koru
