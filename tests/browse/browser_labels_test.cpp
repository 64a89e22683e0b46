#include "browse/browser_labels.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

namespace koru {
namespace {

// The progress line of the browser's walk in both languages, the root made
// safe for the terminal.
TEST(WalkProgressLineTest, SaysTheRootAndTheFilesInEitherLanguage) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  const struct {
    ReportLanguage language;
    std::uint64_t files;
    std::string root;
    std::string line;
  } cases[] = {
      {ReportLanguage::english, 0, "/srv", "walking /srv: 0 files"},
      {ReportLanguage::english, 1, "/", "walking /: 1 file"},
      {ReportLanguage::english, 2, "/a\nb\x1b[2J", "walking /a\\nb\\x1b[2J: 2 files"},
      {ReportLanguage::chinese, 1, "/", "正在遍历 /：1 个文件"},
      {ReportLanguage::chinese, 7908, "/home", "正在遍历 /home：7908 个文件"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(walk_progress_line(c.language, c.files, c.root), c.line) << c.line;
  }
}

}  // namespace
}  // namespace koru
