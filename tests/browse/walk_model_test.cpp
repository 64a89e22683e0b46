#include "browse/walk_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "walk_model_fixture.h"

namespace koru {
namespace {

using testing::nodes_by_path;
using WalkModelTest = testing::WalkModelTest;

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

  // In both orders f must count once; walking the inner root separately would count or list it
  // again.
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
  // The file is the single node, with no directory made up above it.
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
