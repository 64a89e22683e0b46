// The browser's own walk and the scan's walk read the same trees: what the
// browser shows for a directory is what the scan's tree keeps for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../browse/walk_model_fixture.h"
#include "browse/walk_model.h"
#include "domain/mount_index.h"
#include "domain/mount_table.h"
#include "domain/scan_roots.h"
#include "scanner/progress_emitter.h"
#include "scanner/walk.h"

namespace koru {
namespace {

using testing::nodes_by_path;
using WalkModelTest = testing::WalkModelTest;

// The browser shows what the scan's tree holds: every directory the scan
// keeps has the same bytes and files in the model, and every large file is
// a node whose bytes count there, at every thread count; a hard link's other
// names count elsewhere, within a root and across two.
TEST_F(WalkModelTest, SizesEqualTheScansTree) {
  constexpr std::size_t kMiB = 1024 * 1024;
  for (const char* dir : {"t/a/b", "t/a/at-cut", "t/below-cut", "t/z", "u"}) {
    ASSERT_TRUE(std::filesystem::create_directories(path(dir)));
  }
  make_file("t/a/b/big", 3 * kMiB);
  make_file("t/a/b/small", 100);
  make_file("t/a/at-cut/exact", kMiB);
  make_file("t/below-cut/almost", kMiB - 4096);
  make_file("t/top-file", 2 * kMiB);
  ASSERT_EQ(::link(path("t/a/b/big").c_str(), path("t/z/big-again").c_str()), 0);
  ASSERT_EQ(::link(path("t/top-file").c_str(), path("u/top-again").c_str()), 0);
  make_file("u/own", 5 * kMiB);
  ASSERT_EQ(::symlink("own", path("u/link").c_str()), 0);
  const std::vector<std::string> roots = {path("t"), path("u")};

  struct stat metadata;
  ASSERT_EQ(::stat(m_dir.c_str(), &metadata), 0);
  PartitionUsage partition;
  partition.mount = m_dir;
  partition.dev_id = dev_id_text(metadata.st_dev);
  partition.root = "/";
  ScanOptions options;
  options.tree = true;
  options.tree_min_mib = 1;
  ProgressEmitter emitter([](ProgressEvent) {}, std::chrono::steady_clock::now());
  ScanTally tally = make_scan_tally({partition});
  ASSERT_TRUE(
      walk_roots(roots, root_weights(roots), {partition}, m_mounts, options, tally, emitter));
  ASSERT_EQ(tally.tree.size(), 2u);

  for (const std::size_t workers : {1, 3}) {
    Result<TreeModel> model = walk(roots, workers);
    ASSERT_TRUE(model) << model.error().message;
    const std::map<std::string, NodeId> nodes = nodes_by_path(*model);
    EXPECT_EQ(model->name(model->top()), "/");
    std::size_t compared = 0;
    std::vector<std::pair<std::string, const TreeDir*>> pending;
    for (const TreeDir& root : tally.tree) {
      pending.emplace_back(root.name, &root);
    }
    while (!pending.empty()) {
      const auto [at, dir] = pending.back();
      pending.pop_back();
      ASSERT_TRUE(nodes.contains(at)) << at;
      const Node& node = model->node(nodes.at(at));
      EXPECT_EQ(node.physical, dir->physical_bytes) << at << ", " << workers << " workers";
      EXPECT_EQ(node.logical, dir->logical_bytes) << at;
      EXPECT_EQ(node.files, dir->files) << at;
      for (const TreeFile& file : dir->large_files) {
        const std::string file_path = at + "/" + file.name;
        ASSERT_TRUE(nodes.contains(file_path)) << file_path;
        const Node& file_node = model->node(nodes.at(file_path));
        EXPECT_FALSE(file_node.is(kNodeCountedElsewhere)) << file_path;
        EXPECT_EQ(file_node.physical, file.physical_bytes) << file_path;
      }
      for (const TreeDir& sub : dir->dirs) {
        pending.emplace_back(at + "/" + sub.name, &sub);
      }
      ++compared;
    }
    // t, a, at-cut, u, and b or z: whichever the listing order meets first.
    EXPECT_EQ(compared, 5u);
    EXPECT_NE(model->node(nodes.at(path("t/z/big-again"))).is(kNodeCountedElsewhere),
              model->node(nodes.at(path("t/a/b/big"))).is(kNodeCountedElsewhere));
    EXPECT_TRUE(model->node(nodes.at(path("u/top-again"))).is(kNodeCountedElsewhere));
    EXPECT_FALSE(model->node(nodes.at(path("u/link"))).is(kNodeRegular));
    EXPECT_TRUE(model->node(nodes.at(path("t"))).is(kNodeScanRoot));
    EXPECT_TRUE(model->node(nodes.at(path("u"))).is(kNodeScanRoot));
  }
}

}  // namespace
}  // namespace koru
