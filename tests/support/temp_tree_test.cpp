#include "temp_tree.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace koru::testing {
namespace {

bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// Makes a chain of `depth` directories "d" below `base`, a file in each,
// by handles: past PATH_MAX no path can name them.
void make_chain(const std::string& base, int depth) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << level;
    const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0) << level;
  }
  ::close(fd);
}

// Lowers the limit on open handles for its lifetime.
class HandleLimit {
 public:
  explicit HandleLimit(rlim_t limit) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &m_saved), 0);
    const struct rlimit lowered = {limit, m_saved.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~HandleLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
  HandleLimit(const HandleLimit&) = delete;
  HandleLimit& operator=(const HandleLimit&) = delete;

 private:
  struct rlimit m_saved {};
};

// Every shape goes, whatever its depth, width or kind of entry, with few
// handles to spare.
TEST(TempTree, RemovesEveryShapeWhole) {
  std::string root;
  {
    const HandleLimit limit(64);
    const TempTree tree;
    root = tree.root();
    // 3000 levels of "d/" reach beyond PATH_MAX and the handle limit.
    tree.dir("deep");
    make_chain(tree.path("deep"), 3000);
    for (int i = 0; i < 500; ++i) {
      tree.file("wide/s" + std::to_string(i) + "/f", "x");
    }
    tree.dir("wide/s7/empty");
    tree.link("links/to-dir", "../wide");
    tree.link("links/dangling", "nowhere");
    tree.link("links/to-root", "/");
    ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0644), 0);
    tree.sized("sparse", 1 << 30);
    // Only root may remove what lies below a directory no one may write.
    if (::geteuid() == 0) {
      tree.file("locked/inside/f", "x");
      ASSERT_EQ(::chmod(tree.path("locked/inside").c_str(), 0555), 0);
      ASSERT_EQ(::chmod(tree.path("locked").c_str(), 0), 0);
    }
  }
  EXPECT_FALSE(exists(root)) << root;
}

// Tests that mount, each in a mount namespace of its own (which needs root);
// under CI=true a missing namespace is a failure, elsewhere a skip.
class TempTreeMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* ci = std::getenv("CI");
    const bool made = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!made) {
      if (ci != nullptr && std::string(ci) == "true") {
        FAIL() << "a private mount namespace is needed (run as root)";
      }
      GTEST_SKIP() << "a private mount namespace needs root";
    }
  }
};

// What a link or another mount inside the tree leads to is no part of it:
// a directory bind-mounted into the tree keeps its content.
TEST_F(TempTreeMountTest, LeavesWhatALinkOrAMountInsideLeadsTo) {
  const TempTree outside;
  outside.file("keep/precious", "x");
  std::string root;
  std::string bound;
  {
    const TempTree tree;
    root = tree.root();
    tree.link("link", outside.path("keep"));
    tree.dir("bound");
    bound = tree.path("bound");
    ASSERT_EQ(::mount(outside.path("keep").c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0);
    tree.file("own", "x");
  }
  EXPECT_TRUE(exists(outside.path("keep/precious")));
  // The tree itself is gone but for the mount point.
  EXPECT_FALSE(exists(root + "/own"));
  EXPECT_FALSE(exists(root + "/link"));
  ASSERT_EQ(::umount2(bound.c_str(), MNT_DETACH), 0);
  remove_tree(root);
  EXPECT_FALSE(exists(root));
}

// A tmpfs the tree mounts is detached before the tree goes, with the mounts
// made on it.
TEST_F(TempTreeMountTest, DetachesTheFileSystemsItMounted) {
  std::string root;
  {
    TempTree tree;
    root = tree.root();
    ASSERT_TRUE(tree.mount_tmpfs("", "size=1m"));
    ASSERT_TRUE(tree.mount_tmpfs("inner/m", "size=1m"));
    tree.file("inner/m/f", "x");
    // A mount of the test's own on the tmpfs goes with it.
    tree.dir("proc");
    ASSERT_EQ(::mount("proc", tree.path("proc").c_str(), "proc", 0, nullptr), 0);
  }
  EXPECT_FALSE(exists(root));
  std::ifstream table("/proc/self/mountinfo");
  std::stringstream text;
  text << table.rdbuf();
  EXPECT_EQ(text.str().find(root), std::string::npos) << text.str();
}

}  // namespace
}  // namespace koru::testing
