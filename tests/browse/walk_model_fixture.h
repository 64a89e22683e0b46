#pragma once

// The scratch tree and the browser's walk over it, shared by the browser's
// tests and the check that the browser's walk agrees with the scan's.
#include <fcntl.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_tree.h"
#include "browse/walk_model.h"
#include "domain/mount_table.h"

namespace koru::testing {

class WalkModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::vector<MountEntry>> mounts = read_mount_table("/proc/self/mountinfo");
    ASSERT_TRUE(mounts);
    m_mounts = std::move(*mounts);
  }

  std::string path(const std::string& relative) const { return m_dir + "/" + relative; }
  void make_file(const std::string& relative, std::size_t size) const {
    std::ofstream(path(relative)) << std::string(size, 'x');
  }

  Result<TreeModel> walk(const std::vector<std::string>& roots, std::size_t workers) const {
    ModelWalk walk;
    walk.roots = roots;
    walk.mounts = m_mounts;
    walk.workers = workers;
    walk.open_scratch = []() -> Result<int> {
      const int fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      return fd >= 0 ? Result<int>(fd) : Result<int>(make_error("no scratch file"));
    };
    return walk_model(walk);
  }

  TempTree m_tree;
  const std::string m_dir = m_tree.root();
  std::vector<MountEntry> m_mounts;
};

// Every node of `model` by its path.
inline std::map<std::string, NodeId> nodes_by_path(const TreeModel& model) {
  std::map<std::string, NodeId> nodes;
  for (NodeId id = 0; id < model.size(); ++id) {
    nodes.emplace(model.path(id), id);
  }
  return nodes;
}

}  // namespace koru::testing
