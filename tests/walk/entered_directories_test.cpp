#include "walk/entered_directories.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

TEST(EnteredDirectories, KnowsADirectoryByMountDeviceAndInode) {
  EnteredDirectories entered(false);
  struct Case {
    DirectoryIdentity identity;
    bool fresh;
  };
  const Case cases[] = {
      {{1, 10, 5}, true},          {{1, 10, 5}, false},  // the same directory again
      {{2, 10, 5}, true},                                // seen through another mount: a bind mount
      {{1, 11, 5}, true},                                // another device
      {{1, 10, 6}, true},                                // another inode
      {{1, 10, 0}, true},                                // inode 0 is a directory like any other
      {{1, 10, 0}, false},         {{0, 10, 5}, true},   // a kernel that names no mount
      {{1, 10, UINT64_MAX}, true}, {{1, 10, UINT64_MAX}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entered.enter(c.identity), c.fresh)
        << c.identity.mount << " " << c.identity.dev << " " << c.identity.ino;
  }
  EXPECT_EQ(entered.size(), 7u);
  entered.clear();
  EXPECT_EQ(entered.size(), 0u);
  EXPECT_TRUE(entered.enter({1, 10, 5}));
}

// However many directories, at most 16 bytes each once the tables have
// grown, and every one of them found again.
TEST(EnteredDirectories, HoldsAtMostSixteenBytesADirectory) {
  for (const bool shared : {false, true}) {
    EnteredDirectories entered(shared);
    std::uint64_t most = 0;
    for (std::uint64_t ino = 1; ino <= 300000; ++ino) {
      ASSERT_TRUE(entered.enter({7, 2049, ino * 3}));
      if (ino >= 4096 && (ino & (ino - 1)) == 0) {
        most = std::max<std::uint64_t>(most, entered.bytes() / ino);
      }
    }
    EXPECT_LE(entered.bytes(), 16u * 300000 + 64 * 16 * 8);
    EXPECT_LE(most, 16u);
    for (std::uint64_t ino = 1; ino <= 300000; ++ino) {
      ASSERT_FALSE(entered.enter({7, 2049, ino * 3})) << ino;
    }
    EXPECT_EQ(entered.size(), 300000u);
  }
}

// Threads entering the same directories at once: each is new to exactly one.
TEST(EnteredDirectories, EachDirectoryIsNewToOneThread) {
  EnteredDirectories entered(true);
  std::atomic<int> fresh{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (std::uint64_t ino = 1; ino <= 20000; ++ino) {
        if (entered.enter({1, 1, ino})) {
          ++fresh;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(fresh.load(), 20000);
}

}  // namespace
}  // namespace koru
