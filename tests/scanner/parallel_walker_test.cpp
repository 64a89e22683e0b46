/*
 * Holds ParallelTreeWalker to the results of TreeWalker. The parallel walker calls back from
 * several threads in no fixed order and hands over an EntryPosition with each file. The helper
 * collects these under a mutex, sorts them with walks_before once the walk is over, and the list
 * must then equal the sequential one. Further tests bound the open handles on a very deep tree and
 * check that a cancelled walker can be used again.
 */
#include "scanner/parallel_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanner/walker.h"

namespace koru {
namespace {

class ParallelWalkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/koru-pwalker.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    // rm handles trees deeper than PATH_MAX, which std::filesystem does not.
    const std::string command = "rm -rf '" + m_dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string path(const std::string& relative) const { return m_dir + "/" + relative; }
  // Creates one level only, so parents have to be made first. A failed ASSERT leaves just this
  // helper and the test carries on, with the failure recorded.
  void make_dir(const std::string& relative) const {
    ASSERT_EQ(::mkdir(path(relative).c_str(), 0755), 0) << relative;
  }
  void make_file(const std::string& relative, std::size_t size = 1) const {
    std::ofstream(path(relative)) << std::string(size, 'x');
  }

  // The files TreeWalker reports, in its order.
  static std::vector<std::string> sequential(const std::string& root) {
    // This list is the reference, so the tests state no expectations of their own about links or
    // special files. walk() has to return true for a missing root as well, since "missing" is
    // among the roots compared.
    std::vector<std::string> files;
    TreeWalker walker;
    EXPECT_TRUE(walker.walk(
        root, [&](std::string_view file, const struct stat&) { files.emplace_back(file); }));
    return files;
  }

  // The files the parallel walker reports, sorted by their positions.
  static std::vector<std::string> parallel(ParallelTreeWalker& walker, const std::string& root,
                                           const std::function<void()>& on_file = {}) {
    // Guards found, which the callbacks of several threads append to.
    std::mutex mutex;
    std::vector<std::pair<EntryPosition, std::string>> found;
    EXPECT_TRUE(walker.walk(root, [&](std::size_t thread, std::string_view file,
                                      const struct stat& metadata, EntryPosition position) {
      // Thread numbers stay below threads(), so a caller can use them to index storage kept per
      // thread.
      EXPECT_LT(thread, walker.threads());
      EXPECT_TRUE(S_ISREG(metadata.st_mode));
      // Runs before the lock is taken, so several threads can be inside on_file at once and it has
      // to do its own synchronizing.
      if (on_file) {
        on_file();
      }
      const std::lock_guard<std::mutex> lock(mutex);
      found.emplace_back(position, std::string(file));
    }));
    // A position refers to a directory node, so the nodes have to stay alive after walk() returns,
    // or this comparison would read freed memory.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return walks_before(a.first, b.first); });
    std::vector<std::string> files;
    for (auto& [position, file] : found) {
      files.push_back(std::move(file));
    }
    return files;
  }

  std::string m_dir;
};

// The count includes the two dot entries and the handle opendir itself holds. Callers subtract a
// baseline taken the same way, which cancels these three.
int open_descriptor_count() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) {
    ++count;
  }
  ::closedir(dir);
  return count;
}

// The same files as the sequential walker, and positions that put them back
// in the sequential walker's order, on trees of every shape.
TEST_F(ParallelWalkerTest, MeetsTheSequentialFilesInTheSequentialOrder) {
  make_dir("wide");
  // Many small directories side by side: i % 4 files in each make 60, and the 40 files next to the
  // directories bring the total to 100.
  for (int i = 0; i < 40; ++i) {
    make_dir("wide/d" + std::to_string(i));
    for (int j = 0; j < i % 4; ++j) {
      make_file("wide/d" + std::to_string(i) + "/f" + std::to_string(j));
    }
    make_file("wide/g" + std::to_string(i));
  }
  make_dir("deep");
  std::string chain = "deep";
  // One long chain with a side branch at levels 0, 7, 14 and so on up to 56, so that work splits
  // off at different depths.
  for (int level = 0; level < 60; ++level) {
    chain += "/l" + std::to_string(level);
    make_dir(chain);
    make_file(chain + "/f");
    if (level % 7 == 0) {
      make_dir(chain + "-side");
      make_file(chain + "-side/s");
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
  // Both links lead out of "mixed", so a walker that treats links differently from TreeWalker
  // produces a different list.
  ASSERT_EQ(::symlink(path("outside").c_str(), path("mixed/dir-link").c_str()), 0);
  ASSERT_EQ(::symlink(path("outside/secret").c_str(), path("mixed/file-link").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("mixed/fifo").c_str(), 0644), 0);
  make_file("mixed/line\nbreak", 2);
  make_file("plain", 6);
  ASSERT_EQ(::symlink(path("mixed").c_str(), path("mixed-link").c_str()), 0);
  ASSERT_EQ(::symlink(path("plain").c_str(), path("plain-link").c_str()), 0);

  for (const std::size_t threads : {1, 2, 3, 8}) {
    // One walker serves all roots and repeated runs, so state left over from an earlier walk would
    // show up in a later one. The repeats also give the threads a chance to interleave
    // differently.
    ParallelTreeWalker walker(threads);
    for (const char* root : {"wide", "deep", "mixed", "mixed/empty", "plain", "mixed-link",
                             "plain-link", "mixed/fifo", "missing"}) {
      SCOPED_TRACE(std::string(root) + " with " + std::to_string(threads) + " threads");
      const std::vector<std::string> expected = sequential(path(root));
      for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(parallel(walker, path(root)), expected);
      }
    }
  }
}

TEST_F(ParallelWalkerTest, DeepChainBeyondPathMaxWithBoundedHandles) {
  // Side branches along the chain are queued by path and reopened from the
  // root, beyond PATH_MAX one component at a time.
  constexpr int kDepth = 2200;
  make_dir("chain");
  int fd = ::open(path("chain").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // 2200 levels of "/d" make 4400 bytes, more than the 4096 of PATH_MAX, so no single path could
  // create them. Each level is made relative to the handle of its parent, which is closed once the
  // child is open.
  for (int level = 0; level < kDepth; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    // True at levels 399, 799, 1199, 1599 and 1999: five side files, which with "bottom" make the
    // six expected below.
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
  }
  ::close(::openat(fd, "bottom", O_WRONLY | O_CREAT, 0644));
  ::close(fd);

  const std::vector<std::string> expected = sequential(path("chain"));
  ASSERT_EQ(expected.size(), 6u);
  ASSERT_GT(expected.back().size(), static_cast<std::size_t>(PATH_MAX));
  for (const std::size_t threads : {1, 3}) {
    ParallelTreeWalker walker(threads);
    // Taken after the walker is built and before it walks, so handles already open in the process
    // do not count against it.
    const int baseline = open_descriptor_count();
    std::atomic<int> most_open{0};
    const auto files = parallel(walker, path("chain"), [&] {
      int open = open_descriptor_count() - baseline;
      int seen = most_open.load();
      // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends as
      // soon as another thread has stored a value at least as large.
      while (open > seen && !most_open.compare_exchange_weak(seen, open)) {
      }
    });
    // The limit checked next grows with the number of threads and not with the 2200 levels.
    EXPECT_EQ(files, expected);
    // Threads read /proc/self/fd themselves, one handle each.
    EXPECT_LE(most_open.load(),
              static_cast<int>(1 + threads * (ParallelTreeWalker::kHandlesPerThread + 1)));
  }
}

TEST_F(ParallelWalkerTest, CancelStopsTheWalk) {
  make_dir("root");
  for (int i = 0; i < 20; ++i) {
    make_dir("root/d" + std::to_string(i));
    make_file("root/d" + std::to_string(i) + "/f");
  }
  std::atomic<bool> cancel{false};
  // The walker gets the address of the flag, so the flag has to outlive it.
  ParallelTreeWalker walker(3, &cancel);
  std::atomic<int> seen{0};
  EXPECT_FALSE(walker.walk(path("root"),
                           [&](std::size_t, std::string_view, const struct stat&, EntryPosition) {
                             ++seen;
                             cancel = true;
                           }));
  // The first callback sets the flag, but the other two threads may already be on their way into
  // theirs. One call for each of the three threads is the most allowed.
  EXPECT_LE(seen.load(), 3);
  EXPECT_FALSE(walker.walk(path("root"), [&](std::size_t, std::string_view, const struct stat&,
                                             EntryPosition) { ++seen; }));
  // The walker leaves the flag as it is, and while it stays set a new walk returns false. After
  // the caller clears it, the same walker finds all 20 files.
  cancel = false;
  EXPECT_EQ(parallel(walker, path("root")).size(), 20u);
}

}  // namespace
}  // namespace koru
