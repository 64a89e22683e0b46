#include "domain/charged_inodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace koru {
namespace {

using Claim = ChargedInodes::Claim;

// Inode numbers in the 32-bit slots, at their edge, and beyond it; the
// numbers beyond share their low 32 bits with ones below.
constexpr ino_t kSmall = 12;
constexpr ino_t kLargestSmall = 0xFFFFFFFF;
constexpr ino_t kLarge = (ino_t{1} << 32) + 12;
constexpr ino_t kHuge = ~ino_t{0};

TEST(ChargedInodes, AFileIsChargedOncePerDeviceAndInode) {
  for (const bool shared : {true, false}) {
    ChargedInodes charged(shared);
    ChargedInodes::Device& first = charged.device(1);
    ChargedInodes::Device& second = charged.device(2);
    EXPECT_EQ(&charged.device(1), &first);
    struct Step {
      ChargedInodes::Device* device;
      ino_t ino;
      bool charged_now;
    };
    const std::vector<Step> steps = {
        {&first, kSmall, true},
        {&first, kSmall, false},
        {&first, kLarge, true},
        {&first, kLarge, false},
        {&first, kLargestSmall, true},
        {&first, kLargestSmall + 1, true},
        {&first, kHuge, true},
        {&first, kHuge, false},
        {&first, 0, true},
        {&first, 0, false},
        {&second, kSmall, true},
        {&second, kLarge, true},
        {&second, kSmall, false},
        {&first, kSmall + 64, true},
        // Neighbours of charged numbers, kept beside them.
        {&first, kSmall + 1, true},
        {&first, kSmall + 1, false},
        {&first, kLarge - 1, true},
        {&first, kHuge - 1, true},
        {&first, kLargestSmall - 1, true},
    };
    for (const Step& step : steps) {
      EXPECT_EQ(charged.insert(*step.device, step.ino), step.charged_now)
          << shared << " " << step.ino;
    }
  }
}

// A root's tree: "a" (a directory) at index 0, a file at 1, "b" (a
// directory) at 2; "a/c" (a directory) at 0 in "a". In walk order:
// a/c/0, a/1, root/1, b/0.
class ChargedInodesClaim : public ::testing::TestWithParam<ino_t> {
 protected:
  ChargedInodesClaim() {
    DirectoryNodes::Maker maker(m_nodes);
    m_nodes.reset();
    EXPECT_TRUE(maker.make(0, 0, "a", m_a));
    EXPECT_TRUE(maker.make(0, 2, "b", m_b));
    EXPECT_TRUE(maker.make(m_a, 0, "c", m_c));
  }

  RepeatCharge at(DirectoryId directory, std::uint32_t index, std::uint32_t target) const {
    return RepeatCharge{EntryPosition{directory, index}, target, 1000 + target};
  }

  DirectoryNodes m_nodes;
  DirectoryId m_a = 0;
  DirectoryId m_b = 0;
  DirectoryId m_c = 0;
};

TEST_P(ChargedInodesClaim, TheChargeMovesToTheNameMetFirstInWalkOrder) {
  const ino_t ino = GetParam();
  ChargedInodes charged;
  ChargedInodes::Device& device = charged.device(7);
  struct Step {
    RepeatCharge charge;
    Claim claim;
    std::uint32_t replaced_target;  // on `earlier`
  };
  const std::vector<Step> steps = {
      {at(m_b, 0, 1), Claim::first, 0},   {at(m_b, 0, 2), Claim::later, 0},  // the same place again
      {at(0, 1, 3), Claim::earlier, 1},   {at(m_b, 0, 4), Claim::later, 0},
      {at(m_c, 0, 5), Claim::earlier, 3}, {at(m_a, 1, 6), Claim::later, 0},
      {at(0, 1, 7), Claim::later, 0},
  };
  for (const Step& step : steps) {
    RepeatCharge replaced{EntryPosition{99, 99}, 99, 99};
    EXPECT_EQ(charged.claim(device, ino, step.charge, m_nodes, replaced), step.claim)
        << step.charge.target;
    if (step.claim == Claim::earlier) {
      EXPECT_EQ(replaced.target, step.replaced_target) << step.charge.target;
      EXPECT_EQ(replaced.mtime, 1000 + step.replaced_target);
    } else {
      EXPECT_EQ(replaced.target, 99u) << "left alone on " << step.charge.target;
    }
  }
  // Claimed, the file counts as charged for a name met only once.
  EXPECT_FALSE(charged.insert(device, ino));

  std::vector<std::tuple<dev_t, ino_t, RepeatCharge>> visited;
  charged.settle([&](dev_t dev, ino_t settled, const RepeatCharge& charge) {
    visited.emplace_back(dev, settled, charge);
  });
  ASSERT_EQ(visited.size(), 1u);
  EXPECT_EQ(std::get<0>(visited[0]), 7u);
  EXPECT_EQ(std::get<1>(visited[0]), ino);
  EXPECT_EQ(std::get<2>(visited[0]).position, (EntryPosition{m_c, 0}));
  EXPECT_EQ(std::get<2>(visited[0]).target, 5u);
  EXPECT_EQ(std::get<2>(visited[0]).mtime, 1005);

  // After the root is settled, the file is charged for every later root.
  RepeatCharge replaced;
  EXPECT_EQ(charged.claim(device, ino, at(m_c, 0, 8), m_nodes, replaced), Claim::charged_before);
  EXPECT_FALSE(charged.insert(device, ino));
  charged.settle([&](dev_t, ino_t, const RepeatCharge&) { ADD_FAILURE() << "settled twice"; });
}

TEST_P(ChargedInodesClaim, AFileChargedBeforeIsNotClaimedAgain) {
  const ino_t ino = GetParam();
  ChargedInodes charged;
  ChargedInodes::Device& device = charged.device(7);
  EXPECT_TRUE(charged.insert(device, ino));
  RepeatCharge replaced;
  EXPECT_EQ(charged.claim(device, ino, at(0, 1, 1), m_nodes, replaced), Claim::charged_before);
  // Its neighbours in the other width are files of their own.
  const ino_t other_width = ino ^ (ino_t{1} << 32);
  EXPECT_EQ(charged.claim(device, other_width, at(0, 1, 2), m_nodes, replaced), Claim::first);
  // So is the same number on another device.
  EXPECT_EQ(charged.claim(charged.device(8), ino, at(0, 1, 3), m_nodes, replaced), Claim::first);
  std::map<std::pair<dev_t, ino_t>, std::uint32_t> visited;
  charged.settle([&](dev_t dev, ino_t settled, const RepeatCharge& charge) {
    EXPECT_TRUE(visited.emplace(std::pair(dev, settled), charge.target).second);
  });
  EXPECT_EQ(visited, (std::map<std::pair<dev_t, ino_t>, std::uint32_t>{{{7, other_width}, 2},
                                                                       {{8, ino}, 3}}));
}

INSTANTIATE_TEST_SUITE_P(InodeWidths, ChargedInodesClaim,
                         ::testing::Values(kSmall, kLargestSmall, kLarge, kHuge));

// Threads charging the same files each charge every file once between them,
// however their calls interleave.
TEST(ChargedInodes, ThreadsChargeEachFileOnceBetweenThem) {
  constexpr int kThreads = 6;
  constexpr ino_t kFiles = 20000;
  for (int round = 0; round < 10; ++round) {
    ChargedInodes charged;
    std::atomic<std::uint64_t> charged_now{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        // Each thread takes the devices and files in its own order.
        for (ino_t i = 0; i < kFiles; ++i) {
          const ino_t ino = (t % 2 == 0 ? i : kFiles - 1 - i) + (i % 3 == 0 ? kLarge : 0);
          ChargedInodes::Device& device = charged.device(static_cast<dev_t>((i + t) % 3));
          if (charged.insert(device, ino)) {
            charged_now.fetch_add(1);
          }
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    // Every (device, inode) pair the threads met, once.
    std::vector<std::pair<dev_t, ino_t>> met;
    for (int t = 0; t < kThreads; ++t) {
      for (ino_t i = 0; i < kFiles; ++i) {
        const ino_t ino = (t % 2 == 0 ? i : kFiles - 1 - i) + (i % 3 == 0 ? kLarge : 0);
        met.emplace_back(static_cast<dev_t>((i + t) % 3), ino);
      }
    }
    std::sort(met.begin(), met.end());
    met.erase(std::unique(met.begin(), met.end()), met.end());
    ASSERT_EQ(charged_now.load(), met.size()) << "round " << round;
  }
}

// Threads claiming one file at different places leave it charged at the
// place first in walk order, whatever order their claims come in, and each
// displaced charge is handed back exactly once.
TEST(ChargedInodes, ConcurrentClaimsSettleAtTheFirstPlaceInWalkOrder) {
  constexpr int kThreads = 6;
  constexpr std::uint32_t kPlaces = 300;
  DirectoryNodes nodes;
  nodes.reset();
  for (int round = 0; round < 20; ++round) {
    ChargedInodes charged;
    ChargedInodes::Device& device = charged.device(1);
    std::atomic<int> firsts{0};
    std::atomic<int> replaced_count{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        for (std::uint32_t k = 0; k < kPlaces; ++k) {
          // Places spread over the threads, in falling and rising order.
          const std::uint32_t index = (t % 2 == 0 ? kPlaces - 1 - k : k) * kThreads + t;
          RepeatCharge replaced;
          switch (charged.claim(device, 42, RepeatCharge{{0, index}, index, 0}, nodes, replaced)) {
            case Claim::first:
              firsts.fetch_add(1);
              break;
            case Claim::earlier:
              replaced_count.fetch_add(1);
              EXPECT_GT(replaced.target, index);
              break;
            case Claim::later:
              break;
            case Claim::charged_before:
              ADD_FAILURE() << "charged before";
              break;
          }
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    EXPECT_EQ(firsts.load(), 1);
    std::uint32_t settled_at = 99999;
    int settled = 0;
    charged.settle([&](dev_t, ino_t, const RepeatCharge& charge) {
      settled_at = charge.position.index;
      ++settled;
    });
    ASSERT_EQ(settled, 1);
    ASSERT_EQ(settled_at, 0u) << "round " << round;
    EXPECT_GE(replaced_count.load(), 1);
  }
}

}  // namespace
}  // namespace koru
