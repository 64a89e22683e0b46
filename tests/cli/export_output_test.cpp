#include "cli/export_output.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace koru {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class WriteExportFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/koru-export-output-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
      found.push_back(entry.path().filename().string());
    }
    return found;
  }

  std::string m_dir;
};

// A walk of roots given through the RootsExport, each holding one file.
Result<void> walk_roots(RootsExport& roots, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    TreeSink& sink = roots.begin_root(path);
    EntryInfo dir;
    dir.kind = EntryKind::directory;
    sink.begin_directory(dir);
    EntryInfo file;
    file.name = "f";
    file.asize = 3;
    sink.entry(file);
    sink.end_directory();
    Result<void> ended = roots.end_root();
    if (!ended) {
      return ended;
    }
  }
  return {};
}

TEST_F(WriteExportFileTest, WritesTheWholeExportInPlaceOfTheFile) {
  const std::string path = m_dir + "/tree.json";
  std::ofstream(path) << "old";
  ASSERT_TRUE(write_export_file(path, 2, 1765880000, [](RootsExport& roots) {
    return walk_roots(roots, {"/home", "/var/lib/quillfen"});
  }));
  EXPECT_EQ(read_text(path),
            "[1,2,{\"progname\":\"koru-scanner\",\"progver\":\"" KORU_VERSION_TEXT
            "\",\"timestamp\":1765880000},\n"
            "[{\"name\":\"/\",\"asize\":0,\"dsize\":0,\"dev\":0,\"ino\":0},\n"
            "[{\"name\":\"home\",\"asize\":0,\"dsize\":0,\"dev\":0,\"ino\":0},\n"
            "{\"name\":\"f\",\"asize\":3,\"dsize\":0,\"dev\":0,\"ino\":0}],\n"
            "[{\"name\":\"var\",\"asize\":0,\"dsize\":0,\"dev\":0,\"ino\":0},\n"
            "[{\"name\":\"lib\",\"asize\":0,\"dsize\":0,\"dev\":0,\"ino\":0},\n"
            "[{\"name\":\"quillfen\",\"asize\":0,\"dsize\":0,\"dev\":0,\"ino\":0},\n"
            "{\"name\":\"f\",\"asize\":3,\"dsize\":0,\"dev\":0,\"ino\":0}]]]]]\n");
  EXPECT_THAT(names(), ::testing::ElementsAre("tree.json"));
}

// A walk that fails, or a walk that feeds a broken tree, leaves the old file
// as it was and nothing beside it.
TEST_F(WriteExportFileTest, AFailedWalkLeavesTheOldFile) {
  const std::string path = m_dir + "/tree.json";
  std::ofstream(path) << "old";
  Result<void> failed = write_export_file(path, 1, 0, [](RootsExport& roots) -> Result<void> {
    roots.begin_root("/home");
    return make_error("scan cancelled");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "scan cancelled");
  failed = write_export_file(path, 1, 0, [](RootsExport& roots) -> Result<void> {
    roots.begin_root("/home").end_directory();
    return roots.end_root();
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(read_text(path), "old");
  EXPECT_THAT(names(), ::testing::ElementsAre("tree.json"));
}

TEST_F(WriteExportFileTest, ReportsADirectoryThatDoesNotExist) {
  Result<void> failed = write_export_file(m_dir + "/missing/tree.json", 1, 0,
                                          [](RootsExport&) -> Result<void> { return {}; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace koru
