/*
 * Drives ExportOutput through a scan's calls and checks the JSON it leaves on disk. The order is
 * begin() with all root paths, then for each root its sink's events and end_root(), and finish()
 * at the end. Each test works in its own temporary directory and lists it afterwards, so a
 * leftover working file would show up beside the export.
 */
#include "cli/export_output.h"
#include "../support/temp_tree.h"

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

class ExportOutputTest : public ::testing::Test {
 protected:
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
      found.push_back(entry.path().filename().string());
    }
    return found;
  }

  testing::TempTree m_tree;
  // Initialised from m_tree, so it must stay declared after it: members are built in declaration
  // order.
  const std::string m_dir = m_tree.root();
};

// A scan's walk of `paths` as ExportOutput sees it, each root holding one
// file, then the end of the scan.
Result<void> export_roots(ExportOutput& output, const std::vector<std::string>& paths) {
  // Returns the first failure at once, so finish() is reached only when begin() and each
  // end_root() succeeded.
  Result<void> begun = output.begin(paths);
  if (!begun) {
    return begun;
  }
  for (const std::string& path : paths) {
    TreeSink& sink = output.root_sink(path);
    EntryInfo dir;
    dir.kind = EntryKind::directory;
    sink.begin_directory(dir);
    EntryInfo file;
    file.name = "f";
    file.asize = 3;
    sink.entry(file);
    sink.end_directory();
    Result<void> ended = output.end_root();
    if (!ended) {
      return ended;
    }
  }
  return output.finish();
}

TEST_F(ExportOutputTest, WritesTheWholeExportInPlaceOfTheFile) {
  const std::string path = m_dir + "/tree.json";
  // The temporary stream closes at the end of this statement, so "old" is on disk before the
  // export starts.
  std::ofstream(path) << "old";
  ExportOutput output(path, 1765880000);
  ASSERT_TRUE(export_roots(output, {"/home", "/var/lib/quillfen"}));
  // Both roots hang under one "/", and var and lib are opened only to reach quillfen. The five
  // closing brackets end quillfen, lib, var, "/" and the whole document.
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

  // One root is the top, under its path; no roots at all, an empty "/".
  ExportOutput one(path, 1);
  ASSERT_TRUE(export_roots(one, {"/home"}));
  EXPECT_THAT(read_text(path), ::testing::HasSubstr("\n[{\"name\":\"/home\","));
  ExportOutput none(path, 1);
  ASSERT_TRUE(export_roots(none, {}));
  EXPECT_THAT(read_text(path),
              ::testing::EndsWith("\n[{\"name\":\"/\",\"asize\":0,\"dsize\":0,\"dev\":0,"
                                  "\"ino\":0}]]\n"));
  EXPECT_THAT(names(), ::testing::ElementsAre("tree.json"));
}

// A scan that fails, or one that feeds a broken tree, leaves the old file as
// it was and nothing beside it.
TEST_F(ExportOutputTest, AFailedScanLeavesTheOldFile) {
  const std::string path = m_dir + "/tree.json";
  std::ofstream(path) << "old";
  {
    // The inner block destroys this export with a root begun but neither end_root() nor finish()
    // called, as a cancelled scan would.
    ExportOutput cancelled(path, 0);
    ASSERT_TRUE(cancelled.begin({"/home", "/srv"}));
    cancelled.root_sink("/home");
  }
  ExportOutput broken(path, 0);
  ASSERT_TRUE(broken.begin({"/home"}));
  // Ends a directory that was never begun. The sink call returns no error here; end_root() is
  // where the failure comes out.
  broken.root_sink("/home").end_directory();
  const Result<void> ended = broken.end_root();
  ASSERT_FALSE(ended);
  EXPECT_THAT(ended.error().message, ::testing::StartsWith("cannot write " + path + ": "));
  EXPECT_EQ(read_text(path), "old");
  // `broken` is still alive here, so the directory must already be clean before its destructor
  // runs.
  EXPECT_THAT(names(), ::testing::ElementsAre("tree.json"));
}

TEST_F(ExportOutputTest, ReportsADirectoryThatDoesNotExist) {
  const std::string path = m_dir + "/missing/tree.json";
  ExportOutput output(path, 0);
  // The missing parent is reported by begin(), before any root is walked.
  const Result<void> failed = output.begin({"/home"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "cannot write " + path + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace koru
