#include "report/tree_row.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

TreeDir dir(std::string name, std::uint64_t bytes, std::vector<TreeDir> dirs = {},
            std::vector<TreeFile> files = {}) {
  return TreeDir{std::move(name), bytes, bytes, 3, std::move(dirs), std::move(files)};
}

// Each child as "name path share files".
std::vector<std::string> children(const TreeRow& row) {
  std::vector<std::string> out;
  for (const TreeRow& child : row.children) {
    out.push_back(child.name + " " + child.path + " " + child.root_share + " " + child.files_text);
  }
  return out;
}

// Directories and large files come together, largest first and then by
// name; every share is of the whole given, and below the levels asked for
// nothing is listed. Names stay as the document has them.
TEST(BuildTreeRow, ChildrenLargestFirstWithSharesOfTheWhole) {
  const std::string deployment = std::string(64, 'a') + ".0";
  TreeFile big;
  big.name = "big.iso";
  big.physical_bytes = 400;
  const TreeDir root =
      dir("/r", 1000, {dir("b", 300), dir(deployment, 300), dir("c", 100, {dir("d", 50)})}, {big});
  const TreeRow row = build_tree_row(root, "/r", "/r", 2000, 1, ReportLanguage::english);
  EXPECT_TRUE(row.is_directory);
  EXPECT_EQ(row.physical.bytes, 1000u);
  EXPECT_EQ(row.root_share, "50.0");
  EXPECT_EQ(row.files_text, "3 files");
  EXPECT_EQ(children(row), (std::vector<std::string>{
                               "big.iso /r/big.iso 20.0 ",
                               deployment + " /r/" + deployment + " 15.0 3 files",
                               "b /r/b 15.0 3 files",
                               "c /r/c 5.0 3 files",
                           }));
  EXPECT_FALSE(row.children[0].is_directory);
  EXPECT_TRUE(row.children[3].children.empty());

  const TreeRow deeper = build_tree_row(root, "/r", "/r", 1000, 2, ReportLanguage::chinese);
  EXPECT_EQ(deeper.files_text, "3 个文件");
  EXPECT_EQ(children(deeper.children[3]), (std::vector<std::string>{"d /r/c/d 5.0 3 个文件"}));
}

}  // namespace
}  // namespace koru
