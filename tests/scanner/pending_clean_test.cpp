/*
 * Checks, on a scratch directory tree, which entries of a data directory count as holding a
 * pending-clean marker.
 */
#include "scanner/pending_clean.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "../support/temp_tree.h"

namespace koru {
namespace {

namespace fs = std::filesystem;

TEST(FindPendingCleanFlags, CountsDirectoriesHoldingAMarker) {
  testing::TempTree tree;
  const fs::path data = tree.root() + "/data";
  fs::create_directories(data / "a");
  fs::create_directories(data / "b");
  std::ofstream(data / "a" / "pending_clean_flag").put('x');
  std::ofstream(data / "c").put('x');

  const PendingCleanFlags found = find_pending_clean_flags(data.string());
  EXPECT_EQ(found.data_dir, data.string());
  EXPECT_EQ(found.count, 1u);

  // Links are followed both to the entry and to the marker; a marker of any type counts.
  fs::create_directory_symlink(data / "a", data / "link-to-a");
  fs::create_directories(data / "d" / "pending_clean_flag");
  // This link leads nowhere, so b does not count. The three are a, link-to-a and d; c is a plain
  // file and cannot hold a marker.
  fs::create_symlink(data / "nowhere", data / "b" / "pending_clean_flag");
  EXPECT_EQ(find_pending_clean_flags(data.string()).count, 3u);

  fs::remove_all(data);
  // A data directory that does not exist gives zero, not an error.
  EXPECT_EQ(find_pending_clean_flags(data.string()).count, 0u);
}

}  // namespace
}  // namespace koru
