/*
 * Checks that open_beneath resolves a relative path without leaving the directory it starts from.
 * SetUp builds a temporary tree with a "home" base, a sibling "outside", and symbolic links that
 * stay in, lead out or loop. look_up turns each result into an errno value and a file type, which
 * the table compares. The whole table runs once per lookup, so both must agree even on the error
 * given.
 */
#include "walk/beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "../support/temp_tree.h"

namespace koru {
namespace {

// Probes by making the call, since headers that define openat2 say nothing about the running
// kernel. A failure of whatever kind counts as not having it.
bool kernel_has_openat2() {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
  if (fd < 0) {
    return false;
  }
  ::close(static_cast<int>(fd));
  return true;
}

// Both lookups: the kernel's openat2 and the one in user space for kernels
// without it.
class BeneathTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Only the openat2 run is skipped. Skipping returns before m_home is opened, which is why
    // TearDown checks for -1.
    if (GetParam() && !kernel_has_openat2()) {
      GTEST_SKIP() << "this kernel has no openat2";
    }
    std::filesystem::create_directories(m_dir + "/outside");
    std::ofstream(m_dir + "/outside/secret") << "secret";
    std::filesystem::create_directories(m_dir + "/home/data/q");
    std::filesystem::create_directories(m_dir + "/home/.cache");
    std::ofstream(m_dir + "/home/data/q/own") << "own";
    // A relative target is resolved from the directory holding the link, so "../data/q" in .cache
    // climbs only to home and stays inside.
    std::filesystem::create_directory_symlink("data/q", m_dir + "/home/inside");
    std::filesystem::create_directory_symlink("../data/q", m_dir + "/home/.cache/inside");
    // Points inside the base but by an absolute path, so following it must be refused like a link
    // that leads out.
    std::filesystem::create_directory_symlink(m_dir + "/home/data",
                                              m_dir + "/home/absolute-inside");
    std::filesystem::create_directory_symlink(m_dir + "/outside", m_dir + "/home/absolute");
    std::filesystem::create_directory_symlink("../outside", m_dir + "/home/up");
    std::filesystem::create_directory_symlink("/", m_dir + "/home/slash");
    std::filesystem::create_directory_symlink("/proc/self/root", m_dir + "/home/magic");
    std::filesystem::create_directory_symlink(m_dir + "/outside", m_dir + "/home/data/deep");
    // Links may name targets that do not exist yet, so the two can be made to point at each other.
    std::filesystem::create_symlink("loop-b", m_dir + "/home/loop-a");
    std::filesystem::create_symlink("loop-a", m_dir + "/home/loop-b");
    m_home = ::open((m_dir + "/home").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(m_home, 0);
  }
  void TearDown() override {
    if (m_home >= 0) {
      ::close(m_home);
    }
  }

  // 0 and the file type found, or the errno value of the refusal.
  std::pair<int, mode_t> look_up(const char* relative, bool follow_last) const {
    errno = 0;
    const int fd = open_beneath(m_home, relative, follow_last, GetParam());
    if (fd < 0) {
      return {errno, 0};
    }
    // The type tells whether a link was followed: S_IFLNK means the link itself was opened.
    struct stat status;
    EXPECT_EQ(::fstat(fd, &status), 0);
    ::close(fd);
    return {0, status.st_mode & S_IFMT};
  }

  testing::TempTree m_tree;
  // Initialized from m_tree, so it must stay declared after it.
  const std::string m_dir = m_tree.root();
  int m_home = -1;
};

// The kernel's lookup and the one in user space give the same answers.
TEST_P(BeneathTest, NeverLeavesTheBase) {
  struct Case {
    const char* path;
    bool follow_last;
    std::pair<int, mode_t> want;
  };
  // follow_last concerns only a link in last place. "absolute" without it opens the link, but
  // "absolute/secret" must pass through the link and gets EXDEV. A trailing slash, as in
  // "inside/", follows the link even so. ".." is fine while it stays within the base, as in
  // "data/../inside/own".
  const Case cases[] = {
      {"data", true, {0, S_IFDIR}},
      {"data/q/own", true, {0, S_IFREG}},
      {"", true, {0, S_IFDIR}},
      {".", true, {0, S_IFDIR}},
      {"data//q/", true, {0, S_IFDIR}},
      {"data/q/..", true, {0, S_IFDIR}},
      {"data/../inside/own", true, {0, S_IFREG}},
      {"inside", true, {0, S_IFDIR}},
      {".cache/inside", true, {0, S_IFDIR}},
      {".cache/inside/own", false, {0, S_IFREG}},
      {"inside/", false, {0, S_IFDIR}},
      {"inside", false, {0, S_IFLNK}},
      {"absolute", false, {0, S_IFLNK}},
      {"absolute-inside", true, {EXDEV, 0}},
      {"absolute", true, {EXDEV, 0}},
      {"absolute/secret", false, {EXDEV, 0}},
      {"up", true, {EXDEV, 0}},
      {"up", false, {0, S_IFLNK}},
      {"slash", true, {EXDEV, 0}},
      {"magic", true, {EXDEV, 0}},
      {"data/deep/secret", true, {EXDEV, 0}},
      {"..", true, {EXDEV, 0}},
      {"../outside", true, {EXDEV, 0}},
      {"data/../../outside/secret", true, {EXDEV, 0}},
      {"/etc", true, {EXDEV, 0}},
      {"missing", true, {ENOENT, 0}},
      {"data/q/own/x", true, {ENOTDIR, 0}},
      {"loop-a", true, {ELOOP, 0}},
      {"loop-a", false, {0, S_IFLNK}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(look_up(c.path, c.follow_last), c.want) << c.path;
  }
}

// Bool() yields false and true; the lambda names the runs, so a failure shows which lookup gave
// it.
INSTANTIATE_TEST_SUITE_P(Lookups, BeneathTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openat2" : "user_space"; });

}  // namespace
}  // namespace koru
