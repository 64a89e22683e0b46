#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace koru::testing {

// A scratch directory under /tmp, removed with everything below it however
// deep, after the file systems mounted on it are detached.
class TempTree {
 public:
  TempTree() {
    char pattern[] = "/tmp/koru-test.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    m_root = made != nullptr ? made : "/tmp/koru-test.failed";
  }
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return m_root; }
  std::string path(const std::string& relative) const { return m_root + "/" + relative; }

  // Creates the directory `relative` and its parents.
  void dir(const std::string& relative) const {
    std::filesystem::create_directories(path(relative));
  }

  // Writes `content` to `relative`, creating its parents.
  void file(const std::string& relative, const std::string& content = {}) const {
    std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
    std::ofstream(path(relative), std::ios::binary) << content;
  }

  // Creates a sparse file of `size` bytes at `relative`.
  void sized(const std::string& relative, off_t size) const {
    file(relative);
    EXPECT_EQ(::truncate(path(relative).c_str(), size), 0);
  }

  // Creates the symbolic link `relative` holding `target`.
  void link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
    EXPECT_EQ(::symlink(target.c_str(), path(relative).c_str()), 0) << relative;
  }

  // Sets the modification time of `relative` (not following a link).
  void mtime(const std::string& relative, time_t seconds, long nanoseconds = 0) const {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  // Mounts a tmpfs with `options` on the directory `relative` (the root
  // itself when empty), creating it; false when the kernel refuses. It needs
  // root, and a private mount namespace so the mount stays the test's own.
  [[nodiscard]] bool mount_tmpfs(const std::string& relative, const std::string& options);

 private:
  std::string m_root;
  std::vector<std::string> m_mounts;
};

// Removes `root` and everything below it, at any depth, with a few handles
// open at a time; it never follows a link nor enters another mount.
void remove_tree(const std::string& root);

}  // namespace koru::testing
