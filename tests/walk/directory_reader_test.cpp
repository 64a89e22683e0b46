#include "walk/directory_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../support/temp_tree.h"

namespace koru {
namespace {

using Listing = std::vector<std::pair<std::string, unsigned char>>;

Listing listed(const DirectoryReader& reader) {
  Listing out;
  for (const DirectoryEntry entry : reader) {
    out.emplace_back(std::string(entry.name), entry.type);
  }
  return out;
}

// Taken a batch at a time, a listing too large for one batch gives the same
// entries in the same order as read whole, and then its end.
TEST(DirectoryReader, BatchesGiveTheWholeListingInOrder) {
  const testing::TempTree tree;
  tree.dir("d/sub");
  tree.link("d/link", "nowhere");
  for (int i = 0; i < 3000; ++i) {
    tree.file("d/" + std::to_string(i) + std::string(100, 'n'));
  }
  const int fd = ::open(tree.path("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  DirectoryReader whole;
  ASSERT_TRUE(whole.read(fd));
  const Listing want = listed(whole);
  ASSERT_EQ(want.size(), 3002u);
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);

  DirectoryReader batches;
  Listing got;
  int entries_batches = 0;
  for (;;) {
    const DirectoryReader::Batch batch = batches.read_batch(fd);
    if (batch == DirectoryReader::Batch::end) {
      break;
    }
    ASSERT_EQ(batch, DirectoryReader::Batch::entries);
    ++entries_batches;
    EXPECT_EQ(batches.size(), listed(batches).size());
    for (auto& entry : listed(batches)) {
      got.push_back(std::move(entry));
    }
  }
  EXPECT_GT(entries_batches, 2);  // the names fill several batches
  EXPECT_EQ(got, want);
  EXPECT_TRUE(batches.empty());
  EXPECT_EQ(batches.read_batch(fd), DirectoryReader::Batch::end);
  ::close(fd);
}

TEST(DirectoryReader, AFailedBatchSaysSo) {
  const testing::TempTree tree;
  tree.file("f");
  // A file's handle cannot be listed.
  const int fd = ::open(tree.path("f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  DirectoryReader reader;
  EXPECT_EQ(reader.read_batch(fd), DirectoryReader::Batch::failed);
  EXPECT_TRUE(reader.empty());
  ::close(fd);
}

}  // namespace
}  // namespace koru
