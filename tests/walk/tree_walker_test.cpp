#include "walk/tree_walker.h"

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
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_tree.h"

namespace koru {
namespace {

class TreeWalkerTest : public ::testing::Test {
 protected:
  std::string path(const std::string& relative) const { return m_dir + "/" + relative; }

  void make_dir(const std::string& relative) const {
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
    // on.
    ASSERT_EQ(::mkdir(path(relative).c_str(), 0755), 0) << relative;
  }
  void make_file(const std::string& relative, std::size_t size = 1) const {
    std::ofstream(path(relative)) << std::string(size, 'x');
  }

  // Walks `root` and returns the path and size of every reported file.
  std::map<std::string, off_t> walk(const std::string& root,
                                    const std::function<void(std::string_view)>& on_file = {},
                                    std::size_t threads = 1, const std::string& within = {}) {
    std::map<std::string, off_t> files;
    std::mutex mutex;
    TreeWalker walker(threads);
    EXPECT_TRUE(walker.walk(
        root,
        [&](std::size_t, std::string_view file, const struct stat& metadata, EntryPosition) {
          EXPECT_TRUE(S_ISREG(metadata.st_mode));
          const std::lock_guard<std::mutex> lock(mutex);
          files.emplace(std::string(file), metadata.st_size);
          if (on_file) {
            on_file(file);
          }
        },
        within));
    return files;
  }

  // The files `walker` reports, sorted by their positions.
  static std::vector<std::string> in_walk_order(TreeWalker& walker, const std::string& root,
                                                const std::function<void()>& on_file = {}) {
    std::mutex mutex;
    std::vector<std::pair<EntryPosition, std::string>> found;
    EXPECT_TRUE(walker.walk(root, [&](std::size_t thread, std::string_view file,
                                      const struct stat& metadata, EntryPosition position) {
      EXPECT_LT(thread, walker.threads());
      EXPECT_TRUE(S_ISREG(metadata.st_mode));
      // Unlike in walk(), the callback runs before the lock is taken. With several threads it can
      // run concurrently with itself and must do its own synchronization.
      if (on_file) {
        on_file();
      }
      const std::lock_guard<std::mutex> lock(mutex);
      found.emplace_back(position, std::string(file));
    }));
    // Arrival order depends on thread scheduling, so the files are put in order afterwards.
    // Positions have a meaning only together with the walker's nodes, which is why the sort
    // happens here, before the caller starts another walk on the same walker.
    std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
      return walker.nodes().walks_before(a.first, b.first);
    });
    std::vector<std::string> files;
    for (auto& [position, file] : found) {
      files.push_back(std::move(file));
    }
    return files;
  }

  // Removed however deep: some trees here reach beyond PATH_MAX.
  testing::TempTree m_tree;
  const std::string m_dir = m_tree.root();
};

// The regular files below `root` in the order of a plain recursive
// depth-first walk with readdir: the reference order of the walker.
void reference_walk(const std::string& directory, std::vector<std::string>& files) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) {
    return;
  }
  // The names are read to the end and the stream closed before any recursion, so a deep tree does
  // not hold one descriptor per level. The order of readdir is kept unsorted, because that is the
  // order the walker has to match.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    struct stat metadata;
    // lstat describes a link itself, so links fall through both branches below and are neither
    // listed nor entered. An entry that cannot be examined is skipped.
    if (::lstat(path.c_str(), &metadata) != 0) {
      continue;
    }
    if (S_ISREG(metadata.st_mode)) {
      files.push_back(path);
    } else if (S_ISDIR(metadata.st_mode)) {
      reference_walk(path, files);
    }
  }
}

std::vector<std::string> reference(const std::string& root) {
  std::vector<std::string> files;
  struct stat metadata;
  // The root is treated differently from what lies below it. stat follows a link, so a link to a
  // directory is walked; lstat does not, so a link to a regular file gives an empty list.
  if (::stat(root.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode)) {
    reference_walk(root, files);
  } else if (::lstat(root.c_str(), &metadata) == 0 && S_ISREG(metadata.st_mode)) {
    files.push_back(root);
  }
  return files;
}

// The count includes ".", ".." and the descriptor opendir itself uses. These extras are the same
// on each call in a single thread, so the result is useful as a difference between two calls, not
// as an absolute number.
int open_descriptor_count() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) {
    ++count;
  }
  ::closedir(dir);
  return count;
}

TEST_F(TreeWalkerTest, ReportsRegularFilesOnlyAndNeverFollowsLinksBelowTheRoot) {
  make_dir("root");
  make_dir("root/sub");
  make_dir("root/sub/deeper");
  make_dir("outside");
  make_file("outside/secret", 7);
  make_file("root/a", 3);
  make_file("root/sub/b", 5);
  make_file("root/sub/deeper/c", 11);
  // A hard link is a regular file in its own right, so it is expected under its own name with the
  // size of root/a, 3 bytes.
  ASSERT_EQ(::link(path("root/a").c_str(), path("root/sub/a-link").c_str()), 0);
  ASSERT_EQ(::symlink(path("outside").c_str(), path("root/dir-link").c_str()), 0);
  ASSERT_EQ(::symlink(path("outside/secret").c_str(), path("root/file-link").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("root/fifo").c_str(), 0644), 0);
  // File names are arbitrary bytes to the system. A newline and bytes that are not UTF-8 have to
  // arrive at the visitor unchanged.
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

TEST_F(TreeWalkerTest, RootKinds) {
  make_dir("tree");
  make_file("tree/f", 9);
  make_file("plain", 6);
  ASSERT_EQ(::symlink(path("tree").c_str(), path("tree-link").c_str()), 0);
  ASSERT_EQ(::symlink(path("plain").c_str(), path("plain-link").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);

  // A root to walk and the complete result expected from it. An empty map stands for a walk that
  // succeeds and reports nothing, since walk() also expects success for a missing root. Paths
  // found through tree-link keep the name of the link.
  struct Case {
    std::string root;
    std::map<std::string, off_t> expected;
  };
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

// A root looked up within a directory (a user's home) is walked only where
// no link on the way leads out of it, whichever link the user placed.
TEST_F(TreeWalkerTest, RootWithinADirectoryNeverLeavesIt) {
  make_dir("outside");
  make_file("outside/secret", 7);
  make_dir("home");
  make_dir("home/data");
  make_dir("home/data/q");
  make_file("home/data/q/own", 3);
  make_file("home/plain", 5);
  make_dir("home/.cache");
  const std::pair<const char*, std::string> links[] = {
      {"home/inside", "data/q"},
      {"home/.cache/inside", "../data/q"},
      {"home/absolute-inside", path("home/data/q")},
      {"home/absolute", path("outside")},
      {"home/up", "../outside"},
      {"home/dir-link", path("outside")},
      {"home/file-link", path("outside/secret")},
      {"home/slash", "/"},
  };
  for (const auto& [name, target] : links) {
    ASSERT_EQ(::symlink(target.c_str(), path(name).c_str()), 0) << name;
  }

  struct Case {
    std::string root;
    std::map<std::string, off_t> expected;
  };
  const std::map<std::string, off_t> none;
  const Case cases[] = {
      {"home/data", {{path("home/data/q/own"), 3}}},
      {"home/plain", {{path("home/plain"), 5}}},
      // A link that stays inside is followed.
      {"home/inside", {{path("home/inside/own"), 3}}},
      {"home/.cache/inside", {{path("home/.cache/inside/own"), 3}}},
      // Absolute targets are refused even when they name the inside.
      {"home/absolute-inside", none},
      {"home/absolute", none},
      {"home/up", none},
      {"home/dir-link", none},
      {"home/file-link", none},
      {"home/slash", none},
      {"home/dir-link/secret", none},
      {"home/missing", none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walk(path(c.root), {}, 1, path("home")), c.expected) << c.root;
    EXPECT_EQ(walk(path(c.root), {}, 3, path("home")), c.expected) << c.root;
  }
  // Without the directory to stay in, the root's own link is followed.
  EXPECT_EQ(walk(path("home/dir-link")),
            (std::map<std::string, off_t>{{path("home/dir-link/secret"), 7}}));
}

// The same files as a plain recursive walk, and positions that put them back
// in its order, on trees of every shape and at every thread count.
TEST_F(TreeWalkerTest, MeetsTheReferenceFilesInTheReferenceOrder) {
  make_dir("wide");
  for (int i = 0; i < 40; ++i) {
    make_dir("wide/d" + std::to_string(i));
    for (int j = 0; j < i % 4; ++j) {
      make_file("wide/d" + std::to_string(i) + "/f" + std::to_string(j));
    }
    make_file("wide/g" + std::to_string(i));
  }
  make_dir("deep");
  std::string chain = "deep";
  for (int level = 0; level < 60; ++level) {
    chain += "/l" + std::to_string(level);
    make_dir(chain);
    make_file(chain + "/f");
    if (level % 7 == 0) {
      make_dir(chain + "-side");
      make_file(chain + "-side/s");
    }
  }
  // Wider than the handles kept open at once, at every level.
  make_dir("comb");
  chain = "comb";
  for (int level = 0; level < 3 * static_cast<int>(TreeWalker::kMaxKeptHandles); ++level) {
    for (int side = 0; side < 3; ++side) {
      make_dir(chain + "/s" + std::to_string(side));
      make_file(chain + "/s" + std::to_string(side) + "/f");
    }
    make_file(chain + "/g");
    chain += "/d";
    make_dir(chain);
  }
  // A listing longer than one read of the directory, with subdirectories
  // among its files.
  make_dir("big");
  for (int i = 0; i < 1500; ++i) {
    make_file("big/" + std::to_string(i) + std::string(100, 'n'));
    if (i % 300 == 0) {
      make_dir("big/s" + std::to_string(i));
      make_file("big/s" + std::to_string(i) + "/f");
    }
  }
  make_dir("mixed");
  make_dir("mixed/sub");
  make_dir("mixed/empty");
  make_dir("outside");
  make_file("outside/secret");
  make_file("mixed/a", 3);
  make_file("mixed/sub/b", 5);
  ASSERT_EQ(::link(path("mixed/a").c_str(), path("mixed/sub/a-link").c_str()), 0);
  ASSERT_EQ(::symlink(path("outside").c_str(), path("mixed/dir-link").c_str()), 0);
  ASSERT_EQ(::symlink(path("outside/secret").c_str(), path("mixed/file-link").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("mixed/fifo").c_str(), 0644), 0);
  make_file("mixed/line\nbreak", 2);
  make_file("plain", 6);
  ASSERT_EQ(::symlink(path("mixed").c_str(), path("mixed-link").c_str()), 0);
  ASSERT_EQ(::symlink(path("plain").c_str(), path("plain-link").c_str()), 0);

  for (const std::size_t threads : {1, 2, 3, 8}) {
    TreeWalker walker(threads);
    for (const char* root : {"wide", "deep", "comb", "big", "mixed", "mixed/empty", "plain",
                             "mixed-link", "plain-link", "mixed/fifo", "missing"}) {
      SCOPED_TRACE(std::string(root) + " with " + std::to_string(threads) + " threads");
      const std::vector<std::string> expected = reference(path(root));
      for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(in_walk_order(walker, path(root)), expected);
      }
    }
  }
}

TEST_F(TreeWalkerTest, DeepChainBeyondPathMaxWithBoundedHandles) {
  // Side branches along the chain wait in the queue while the walk is below
  // them; beyond PATH_MAX no path can name them.
  constexpr int kDepth = 4000;
  static_assert(kDepth <= static_cast<int>(TreeWalker::kMaxDepth));
  make_dir("chain");
  int fd = ::open(path("chain").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string expected_bottom = path("chain");
  for (int level = 0; level < kDepth; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    if (level % 400 == 399) {
      ASSERT_EQ(::mkdirat(fd, "e", 0755), 0);
      const int side = ::openat(fd, "e", O_RDONLY | O_DIRECTORY);
      ::close(::openat(side, "s", O_WRONLY | O_CREAT, 0644));
      ::close(side);
    }
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    ::close(fd);
    fd = next;
    expected_bottom += "/d";
  }
  const int file = ::openat(fd, "bottom", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::write(file, "abc", 3), 3);
  ::close(file);
  ::close(fd);
  expected_bottom += "/bottom";
  ASSERT_GT(expected_bottom.size(), static_cast<std::size_t>(PATH_MAX));

  for (const std::size_t threads : {1, 3}) {
    TreeWalker walker(threads);
    const int baseline = open_descriptor_count();
    std::atomic<int> most_open{0};
    const auto files = in_walk_order(walker, path("chain"), [&] {
      int open = open_descriptor_count() - baseline;
      int seen = most_open.load();
      while (open > seen && !most_open.compare_exchange_weak(seen, open)) {
      }
    });
    ASSERT_EQ(files.size(), 11u);
    EXPECT_NE(std::find(files.begin(), files.end(), expected_bottom), files.end());
    // The root, two per thread, the kept handles, and each thread's own
    // look at /proc/self/fd.
    EXPECT_LE(most_open.load(), static_cast<int>(1 + 3 * threads + walker.kept_handle_budget()));
    EXPECT_LE(walker.kept_handle_budget(),
              TreeWalker::kMaxKeptHandles + TreeWalker::kKeptHandlesPerThread * threads);
  }
}

// A directory whose handle was closed (because the walk went deep below it)
// and that is replaced before the walk comes back to it is not entered again.
TEST_F(TreeWalkerTest, ReplacedAncestorIsNotReenteredAfterItsHandleWasClosed) {
  for (const bool as_link : {true, false}) {
    SCOPED_TRACE(as_link ? "replaced by a link" : "replaced by a directory");
    const std::string root = as_link ? "link-case" : "dir-case";
    make_dir(root);
    make_dir(root + "/x");
    make_dir(root + "-evil");
    // The replacement tree has the same s0 to s7 names as the original. A walker that looked a
    // sibling up again by path after the swap would therefore find a directory there and report
    // its evil file.
    for (int sibling = 0; sibling < 8; ++sibling) {
      std::string chain = root + "/x/s" + std::to_string(sibling);
      std::string evil = root + "-evil/s" + std::to_string(sibling);
      make_dir(chain);
      make_dir(evil);
      make_file(evil + "/evil");
      for (int level = 0; level < 40; ++level) {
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
      // Waits for the first file at the bottom of a chain, the moment when the walk is 40 levels
      // below x and its shallow handles should be gone. The flag makes the swap happen once.
      if (swapped || !file.ends_with("/deep")) {
        return;
      }
      swapped = true;
      // Renaming moves the directory but keeps its identity, so handles already open below it stay
      // usable. What changes is what the name x leads to.
      ASSERT_EQ(::rename(path(root + "/x").c_str(), path(root + "-old").c_str()), 0);
      if (as_link) {
        ASSERT_EQ(::symlink(path(root + "-evil").c_str(), path(root + "/x").c_str()), 0);
      } else {
        ASSERT_EQ(::rename(path(root + "-evil").c_str(), path(root + "/x").c_str()), 0);
      }
    });
    EXPECT_TRUE(swapped);
    // Directories still held open, or reached again with ".." and found to
    // be the same, go on being walked where they are now; nothing of what
    // took their place is.
    int deep = 0;
    for (const auto& [file, size] : files) {
      EXPECT_EQ(file.find("evil"), std::string::npos) << file;
      deep += file.ends_with("/deep") ? 1 : 0;
    }
    // The file that triggered the swap was recorded before the callback ran, so one is certain.
    // How many more follow depends on which directories the walker can still reach.
    EXPECT_GE(deep, 1);
  }
}

TEST_F(TreeWalkerTest, VanishedEntriesAreSkippedSilently) {
  make_dir("root");
  for (int i = 0; i < 50; ++i) {
    make_file("root/f" + std::to_string(i));
  }
  // Whichever file comes first removes all the others before they are read.
  const auto files = walk(path("root"), [&](std::string_view first) {
    // Names may already have been read from the directory when their files disappear, so the
    // walker has to cope with entries that no longer exist. Whichever file is visited first is
    // spared, hence the single result.
    for (int i = 0; i < 50; ++i) {
      const std::string other = path("root/f" + std::to_string(i));
      if (other != first) {
        ::unlink(other.c_str());
      }
    }
  });
  EXPECT_EQ(files.size(), 1u);
}

TEST_F(TreeWalkerTest, CancelStopsTheWalk) {
  make_dir("root");
  for (int i = 0; i < 20; ++i) {
    make_dir("root/d" + std::to_string(i));
    make_file("root/d" + std::to_string(i) + "/f");
  }
  for (const std::size_t threads : {1, 3}) {
    std::atomic<bool> cancel{false};
    TreeWalker walker(threads, &cancel);
    std::atomic<int> seen{0};
    EXPECT_FALSE(walker.walk(path("root"),
                             [&](std::size_t, std::string_view, const struct stat&, EntryPosition) {
                               ++seen;
                               cancel = true;
                             }));
    // The first visit sets the flag, but other threads may already be on their way into a visit of
    // their own. That allows one visit per thread and no more.
    EXPECT_LE(seen.load(), static_cast<int>(threads));
    // The flag still holds true, as nothing here clears it. A new walk has to return false at
    // once, and seen is not reset, so the bound covers both walks together.
    EXPECT_FALSE(walker.walk(path("root"), [&](std::size_t, std::string_view, const struct stat&,
                                               EntryPosition) { ++seen; }));
    EXPECT_LE(seen.load(), static_cast<int>(threads));
  }
}

// A visitor that throws stops the walk on every thread; the walk rethrows
// only once no thread runs any more, and the walker walks again afterwards.
TEST_F(TreeWalkerTest, AThrowingVisitorStopsEveryThreadBeforeTheWalkReturns) {
  make_dir("root");
  for (int i = 0; i < 30; ++i) {
    make_dir("root/d" + std::to_string(i));
    make_dir("root/d" + std::to_string(i) + "/e");
    for (int j = 0; j < 20; ++j) {
      make_file("root/d" + std::to_string(i) + "/e/f" + std::to_string(j));
    }
  }
  for (const std::size_t threads : {1, 4}) {
    // Of the 600 files, fails on the very first visit or on the 150th, when the walk is well under
    // way and several threads can be busy.
    for (const int fail_at : {1, 150}) {
      TreeWalker walker(threads);
      const int baseline = open_descriptor_count();
      std::atomic<int> seen{0};
      std::atomic<bool> returned{false};
      EXPECT_THROW(
          walker.walk(path("root"),
                      [&](std::size_t, std::string_view, const struct stat&, EntryPosition) {
                        // A visit after walk() returned would touch a dead frame.
                        EXPECT_FALSE(returned.load());
                        // The atomic increment hands out each number once, so exactly one visit
                        // throws however many threads are running.
                        if (++seen == fail_at) {
                          throw std::runtime_error("out of memory");
                        }
                      }),
          std::runtime_error);
      // Set after the exception has been caught, so a visitor still running on another thread
      // would see it and fail the expectation inside.
      returned = true;
      EXPECT_EQ(open_descriptor_count(), baseline);
      int files = 0;
      EXPECT_TRUE(walker.walk(
          path("root"), [&](std::size_t, std::string_view, const struct stat&, EntryPosition) {
            static std::mutex mutex;
            const std::lock_guard<std::mutex> lock(mutex);
            ++files;
          }));
      // 30 directories with 20 files each. The full count shows that the failed walk left no stop
      // state or half-done work behind in the walker.
      EXPECT_EQ(files, 600);
    }
  }
}

// Makes `count` nested directories named `name` below `fd`, and returns the
// handle of the last (closing `fd` unless it is `keep`).
int nest(int fd, int keep, const char* name, int count) {
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(::mkdirat(fd, name, 0755), 0);
    const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY);
    if (fd != keep) {
      ::close(fd);
    }
    fd = next;
  }
  return fd;
}

// Records what a walk shows of its directories besides the files.
class DirectoryNotes : public EntryObserver {
 public:
  bool begin_directory(std::size_t, DirectoryId, const struct stat&, int) override { return true; }
  void subdirectory(std::size_t, DirectoryId) override {}
  void entry(std::size_t, std::string_view, const struct stat&) override {}
  void end_directory(std::size_t, bool) override {}
  void unopened_directory(std::size_t, DirectoryId node, const struct stat& metadata) override {
    const std::lock_guard<std::mutex> lock(mutex);
    unopened.emplace_back(node, metadata.st_ino);
  }
  void root_entry(const struct stat&, bool) override {}

  std::mutex mutex;
  std::vector<std::pair<DirectoryId, ino_t>> unopened;
};

// Directories kMaxDepth levels below the root are read; what they hold is
// left out as a directory that cannot be opened would be, and counted.
TEST_F(TreeWalkerTest, StopsDescendingBelowTheDepthLimit) {
  make_dir("limit");
  const int root = ::open(path("limit").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(root, 0);
  int fd = nest(root, root, "d", static_cast<int>(TreeWalker::kMaxDepth) - 1);
  ::close(::openat(fd, "above", O_WRONLY | O_CREAT, 0644));
  fd = nest(fd, root, "d", 1);
  ::close(::openat(fd, "at-limit", O_WRONLY | O_CREAT, 0644));
  ASSERT_EQ(::mkdirat(fd, "e", 0755), 0);
  fd = nest(fd, root, "d", 3);
  ::close(::openat(fd, "below", O_WRONLY | O_CREAT, 0644));
  ::close(fd);
  ::close(root);

  for (const std::size_t threads : {1, 3}) {
    TreeWalker walker(threads);
    DirectoryNotes notes;
    walker.observe(&notes);
    std::vector<std::string> names;
    std::mutex mutex;
    EXPECT_TRUE(walker.walk(path("limit"), [&](std::size_t, std::string_view file,
                                               const struct stat&, EntryPosition position) {
      const std::lock_guard<std::mutex> lock(mutex);
      names.emplace_back(file.substr(file.rfind('/') + 1));
      EXPECT_LE(walker.nodes()[position.directory].depth, TreeWalker::kMaxDepth);
    }));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"above", "at-limit"}));
    EXPECT_EQ(walker.counts().too_deep, 2u);
    ASSERT_EQ(notes.unopened.size(), 2u);
    for (const auto& [node, ino] : notes.unopened) {
      EXPECT_EQ(walker.nodes()[node].depth, TreeWalker::kMaxDepth + 1);
      EXPECT_NE(ino, 0u);
    }
  }
}

// A directory already walked that a rename brings back under a part not yet
// walked is not walked again: two chains renamed onto each other's bottom
// would keep a walk going for as long as the renames go on.
TEST_F(TreeWalkerTest, DirectoryBroughtBackByARenameIsNotWalkedAgain) {
  for (const std::size_t threads : {1, 2}) {
    SCOPED_TRACE(threads);
    const std::string root = "again" + std::to_string(threads);
    make_dir(root);
    for (const char* side : {"a", "b"}) {
      make_dir(root + "/" + side);
      make_dir(root + "/" + side + "/w1");
      make_dir(root + "/" + side + "/w1/w2");
      make_file(root + "/" + side + "/w1/w2/f");
      make_dir(root + "/" + side + "/later");
      make_file(root + "/" + side + "/later/g");
    }
    TreeWalker walker(threads);
    std::mutex mutex;
    std::map<ino_t, int> seen;
    bool moved = false;
    EXPECT_TRUE(walker.walk(path(root), [&](std::size_t, std::string_view file,
                                            const struct stat& metadata, EntryPosition) {
      const std::lock_guard<std::mutex> lock(mutex);
      ++seen[metadata.st_ino];
      if (moved || !file.ends_with("/w1/w2/f")) {
        return;
      }
      // The chain just walked moves into the other side, which waits.
      moved = true;
      const bool in_a = file.find("/" + root + "/a/") != std::string_view::npos;
      const std::string from = path(root + (in_a ? "/a/w1" : "/b/w1"));
      const std::string to = path(root + (in_a ? "/b/back" : "/a/back"));
      ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0);
    }));
    EXPECT_TRUE(moved);
    for (const auto& [ino, times] : seen) {
      EXPECT_EQ(times, 1) << "inode " << ino;
    }
    EXPECT_EQ(seen.size(), 4u);
  }
}

// Trees whose directories wait in the queue at every level, in the orders
// that once made the walk reopen a directory name by name from the root for
// each level: the directories opened stay within a small multiple of the
// directories in the tree.
TEST_F(TreeWalkerTest, OpensStayLinearInTheDirectoriesForDeepShapes) {
  constexpr int kLevels = 200;
  struct Shape {
    const char* name;
    // Makes one level's side entries below `fd`, around the next level "n".
    std::function<int(int fd)> level;
  };
  const auto leaf = [](int fd, const char* name) {
    EXPECT_EQ(::mkdirat(fd, name, 0755), 0);
    const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY);
    ::close(::openat(sub, "f", O_WRONLY | O_CREAT, 0644));
    ::close(sub);
    return 1;
  };
  // A side branch of 33 nested directories of two subdirectories each.
  const auto spine = [](int fd) {
    EXPECT_EQ(::mkdirat(fd, "x", 0755), 0);
    int at = ::openat(fd, "x", O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 33; ++i) {
      EXPECT_EQ(::mkdirat(at, "b", 0755), 0);
      at = nest(at, -1, "a", 1);
    }
    ::close(at);
    return 1 + 2 * 33;
  };
  const Shape shapes[] = {
      {"leaf", [&](int fd) { return leaf(fd, "l"); }},
      {"comb",
       [&](int fd) {
         int made = 0;
         for (const char* name : {"l0", "l1", "l2", "l3", "l4", "l5", "l6", "l7"}) {
           made += leaf(fd, name);
         }
         return made;
       }},
      {"spine", spine},
  };
  for (const Shape& shape : shapes) {
    const std::string root = std::string("shape-") + shape.name;
    make_dir(root);
    const int top = ::open(path(root).c_str(), O_RDONLY | O_DIRECTORY);
    int fd = top;
    int directories = 1;
    for (int level = 0; level < kLevels; ++level) {
      directories += shape.level(fd) + 1;
      fd = nest(fd, top, "n", 1);
    }
    ::close(::openat(fd, "bottom", O_WRONLY | O_CREAT, 0644));
    ::close(fd);
    ::close(top);
    for (const std::size_t threads : {1, 2, 3, 6, 15}) {
      TreeWalker walker(threads);
      std::atomic<int> files{0};
      EXPECT_TRUE(walker.walk(path(root), [&](std::size_t, std::string_view, const struct stat&,
                                              EntryPosition) { ++files; }));
      EXPECT_GT(files.load(), 0);
      // One open per directory, one ".." per level climbed back, and a
      // little for the handles the budget closed.
      const std::uint64_t bound = threads == 1 ? 3 * directories : 6 * directories;
      EXPECT_LE(walker.counts().opens, bound)
          << shape.name << " with " << threads << " threads: " << directories << " directories";
    }
  }
}

// Spines of nested directories along a chain, a file in every one of their
// empty leaves: each thread keeps a directory at every level of the spine it
// walks, far more than the handles kept for all of them, so handles are given
// up and reached again while the other threads take the leaves. Every file is
// met, once, in the order of the sequential walk.
TEST_F(TreeWalkerTest, ThreadsMeetEveryFileWhileKeptHandlesAreGivenUp) {
  make_dir("spines");
  const int top = ::open(path("spines").c_str(), O_RDONLY | O_DIRECTORY);
  int fd = top;
  for (int level = 0; level < 40; ++level) {
    EXPECT_EQ(::mkdirat(fd, "x", 0755), 0);
    int at = ::openat(fd, "x", O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 33; ++i) {
      EXPECT_EQ(::mkdirat(at, "b", 0755), 0);
      const int leaf = ::openat(at, "b", O_RDONLY | O_DIRECTORY);
      ::close(::openat(leaf, "f", O_WRONLY | O_CREAT, 0644));
      ::close(leaf);
      at = nest(at, -1, "a", 1);
    }
    ::close(at);
    fd = nest(fd, top, "n", 1);
  }
  ::close(::openat(fd, "bottom", O_WRONLY | O_CREAT, 0644));
  ::close(fd);
  ::close(top);
  const std::vector<std::string> expected = reference(path("spines"));
  ASSERT_EQ(expected.size(), 40u * 33u + 1u);
  for (const std::size_t threads : {2, 6, 15}) {
    TreeWalker walker(threads);
    ASSERT_LT(walker.kept_handle_budget(), 33 * walker.threads());
    for (int run = 0; run < 3; ++run) {
      EXPECT_EQ(in_walk_order(walker, path("spines")), expected) << threads << " threads";
    }
  }
}

TEST(TreeWalkerThreads, AskingForMoreThreadsThanTheLimitGetsTheLimit) {
  EXPECT_LE(TreeWalker::thread_limit(), TreeWalker::kMaxThreads);
  EXPECT_GE(TreeWalker::thread_limit(), 8u);
  for (const std::size_t asked : {std::size_t{0}, std::size_t{100000}, SIZE_MAX}) {
    const TreeWalker walker(asked);
    // Zero is raised to one thread, and requests above the limit are cut to it. SIZE_MAX would
    // reveal arithmetic on the request that overflows before the limit is applied.
    EXPECT_EQ(walker.threads(), asked == 0 ? 1 : TreeWalker::thread_limit()) << asked;
  }
}

// Every handle a walk opens is closed when it returns, however it ends:
// finished, cut short by cancel, or disturbed by directories that vanish or
// turn into links while it runs.
TEST(WalkerDescriptors, NoHandleOutlivesAWalk) {
  const testing::TempTree tree;
  const std::string& dir = tree.root();
  // Wide and deeper than the handles kept, so handles are closed and reopened.
  constexpr int kLevels = 3 * static_cast<int>(TreeWalker::kMaxKeptHandles);
  for (int branch = 0; branch < 4; ++branch) {
    std::string chain = dir + "/tree/b" + std::to_string(branch);
    for (int level = 0; level < kLevels; ++level) {
      std::filesystem::create_directories(chain + "/e");
      chain += "/d";
      std::filesystem::create_directories(chain);
      std::ofstream(chain + "/f") << "x";
    }
  }
  std::filesystem::create_directories(dir + "/outside");

  for (const std::size_t threads : {1, 3}) {
    const int baseline = open_descriptor_count();
    std::atomic<bool> cancel{false};
    TreeWalker walker(threads, &cancel);
    std::atomic<int> files{0};
    const auto count = [&](std::size_t, std::string_view, const struct stat&, EntryPosition) {
      ++files;
    };
    EXPECT_TRUE(walker.walk(dir + "/tree", count));
    EXPECT_EQ(files.load(), 4 * kLevels);
    EXPECT_EQ(open_descriptor_count(), baseline) << "after a whole walk";

    // Cancelled deep inside the tree, with several handles open.
    files = 0;
    EXPECT_FALSE(walker.walk(dir + "/tree",
                             [&](std::size_t, std::string_view, const struct stat&, EntryPosition) {
                               if (++files == 20) {
                                 cancel = true;
                               }
                             }));
    cancel = false;
    EXPECT_EQ(open_descriptor_count(), baseline) << "after a cancelled walk";

    // Branches replaced by links to the outside under the walk.
    files = 0;
    std::mutex mutex;
    bool moved = false;
    EXPECT_TRUE(walker.walk(
        dir + "/tree", [&](std::size_t, std::string_view file, const struct stat&, EntryPosition) {
          const std::lock_guard<std::mutex> lock(mutex);
          if (++files != 5 || moved) {
            return;
          }
          moved = true;
          for (const char* branch : {"b0", "b1", "b2", "b3"}) {
            const std::string path = dir + "/tree/" + branch;
            if (!std::string_view(file).starts_with(path + "/")) {
              std::filesystem::rename(path, dir + "/outside/" + branch);
              ASSERT_EQ(::symlink((dir + "/outside").c_str(), path.c_str()), 0);
            }
          }
        }));
    EXPECT_EQ(open_descriptor_count(), baseline) << "after a walk whose tree changed";
    // Put the tree back for the next thread count.
    for (const char* branch : {"b0", "b1", "b2", "b3"}) {
      const std::string path = dir + "/tree/" + branch;
      if (std::filesystem::is_symlink(path)) {
        std::filesystem::remove(path);
        std::filesystem::rename(dir + "/outside/" + branch, path);
      }
    }

    // Roots that are missing or are no directory.
    std::ofstream(dir + "/plain") << "x";
    EXPECT_TRUE(walker.walk(dir + "/missing", count));
    EXPECT_TRUE(walker.walk(dir + "/plain", count));
    EXPECT_EQ(open_descriptor_count(), baseline) << "after walks of odd roots";
  }
}

}  // namespace
}  // namespace koru
