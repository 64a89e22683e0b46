#include "browse/walk_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/mount_index.h"
#include "domain/scan_roots.h"
#include "scanner/progress_emitter.h"
#include "scanner/walk.h"

namespace koru {
namespace {

class WalkModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/koru-walk-model.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
    Result<std::vector<MountEntry>> mounts = read_mount_table("/proc/self/mountinfo");
    ASSERT_TRUE(mounts);
    m_mounts = std::move(*mounts);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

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

  std::string m_dir;
  std::vector<MountEntry> m_mounts;
};

// Every node of `model` by its path.
std::map<std::string, NodeId> nodes_by_path(const TreeModel& model) {
  std::map<std::string, NodeId> nodes;
  for (NodeId id = 0; id < model.size(); ++id) {
    nodes.emplace(model.path(id), id);
  }
  return nodes;
}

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

// One root is the top, named by its path; a root within another is left to
// that one, whichever comes first; a root that is a file is the top alone.
TEST_F(WalkModelTest, RootsShapeTheTop) {
  ASSERT_TRUE(std::filesystem::create_directories(path("r/inner")));
  make_file("r/inner/f", 5000);
  make_file("lone", 7000);

  Result<TreeModel> one = walk({path("r")}, 2);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->name(one->top()), path("r"));
  EXPECT_EQ(one->node(one->top()).files, 1u);

  for (const std::vector<std::string>& roots :
       {std::vector<std::string>{path("r"), path("r/inner")},
        std::vector<std::string>{path("r/inner"), path("r")}}) {
    Result<TreeModel> nested = walk(roots, 1);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->name(nested->top()), path("r"));
    EXPECT_EQ(nested->node(nested->top()).files, 1u);
  }

  Result<TreeModel> file = walk({path("lone")}, 1);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 1u);
  EXPECT_TRUE(file->node(file->top()).is(kNodeRegular));
}

// Tagged cache directories are left out, listed and marked, only with the
// standard signature at the start of a regular CACHEDIR.TAG; with several
// workers alike.
TEST_F(WalkModelTest, CacheDirectoriesWithTheStandardTagAreLeftOut) {
  const struct {
    std::string name;
    std::string tag;  // empty: a link to the true tag instead of a file
    bool left_out;
  } cases[] = {
      {"true", "Signature: 8a477f597d28d172789f06886806bc55\nmore", true},
      {"exact", "Signature: 8a477f597d28d172789f06886806bc55", true},
      {"short", "Signature: 8a477f597d28d172789f06886806bc5", false},
      {"other", "Signature: 0000000000000000000000000000000\n", false},
      {"link", "", false},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(path(c.name + "/deep"));
    make_file(c.name + "/deep/blob", 5000);
    if (c.tag.empty()) {
      std::filesystem::create_symlink("../true/CACHEDIR.TAG", path(c.name + "/CACHEDIR.TAG"));
    } else {
      std::ofstream(path(c.name + "/CACHEDIR.TAG")) << c.tag;
    }
  }
  for (const std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
    for (const bool exclude : {false, true}) {
      ModelWalk request;
      request.roots = {m_dir};
      request.mounts = m_mounts;
      request.workers = workers;
      request.exclude_caches = exclude;
      request.open_scratch = []() -> Result<int> {
        const int fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        return fd >= 0 ? Result<int>(fd) : Result<int>(make_error("no scratch file"));
      };
      Result<TreeModel> model = walk_model(request);
      ASSERT_TRUE(model) << model.error().message;
      const std::map<std::string, NodeId> nodes = nodes_by_path(*model);
      for (const auto& c : cases) {
        const Node& dir = model->node(nodes.at(m_dir + "/" + c.name));
        const bool out = exclude && c.left_out;
        EXPECT_EQ(dir.is(kNodeExcluded), out) << c.name;
        EXPECT_EQ(nodes.count(m_dir + "/" + c.name + "/deep/blob"), out ? 0u : 1u) << c.name;
        EXPECT_EQ(dir.files, out ? 0u : (c.tag.empty() ? 1u : 2u)) << c.name;
      }
    }
  }
}

// Patterns on the name anywhere, or with a '/' on the path below the root;
// what matches is listed, marked, never counted, a directory not entered.
TEST_F(WalkModelTest, ExcludePatternsLeaveOutNamesAndPathsBelowTheRoot) {
  for (const std::string dir : {"src/build", "src/keep", "logs/old", "top"}) {
    std::filesystem::create_directories(path(dir));
  }
  make_file("src/build/out.o", 100);
  make_file("src/keep/a.log", 100);
  make_file("src/keep/a.txt", 100);
  make_file("logs/old/b.log", 100);
  make_file("logs/old/c.txt", 100);
  make_file("top/build", 100);  // a file named like the excluded directory
  const struct {
    std::vector<std::string> patterns;
    std::vector<std::string> left_out;  // below the root
    std::uint32_t files;
  } cases[] = {
      {{}, {}, 6},
      {{"*.log"}, {"src/keep/a.log", "logs/old/b.log"}, 4},
      {{"build"}, {"src/build", "top/build"}, 4},
      {{"src/build"}, {"src/build"}, 5},
      {{"logs/*"}, {"logs/old"}, 4},
      {{"*/old/*.txt", "a.*"}, {"logs/old/c.txt", "src/keep/a.log", "src/keep/a.txt"}, 3},
  };
  for (const std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
    for (const auto& c : cases) {
      ModelWalk request;
      request.roots = {m_dir};
      request.mounts = m_mounts;
      request.workers = workers;
      request.exclude = c.patterns;
      request.open_scratch = []() -> Result<int> {
        const int fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        return fd >= 0 ? Result<int>(fd) : Result<int>(make_error("no scratch file"));
      };
      Result<TreeModel> model = walk_model(request);
      ASSERT_TRUE(model) << model.error().message;
      EXPECT_EQ(model->node(model->top()).files, c.files) << c.patterns.size();
      std::vector<std::string> excluded;
      for (NodeId id = 0; id < model->size(); ++id) {
        if (model->node(id).is(kNodeExcluded)) {
          excluded.push_back(model->path(id).substr(m_dir.size() + 1));
        }
      }
      std::vector<std::string> want = c.left_out;
      std::sort(want.begin(), want.end());
      std::sort(excluded.begin(), excluded.end());
      EXPECT_EQ(excluded, want);
    }
  }
}

}  // namespace
}  // namespace koru
