/*
 * Checks InodeSet against std::unordered_set over number sequences of different shapes, then
 * bounds the memory it takes. Small helpers build the sequences, and every number passes through
 * both sets in step, so that each answer can be compared as the sets grow. The memory test fills
 * one set densely and another sparsely.
 */
#include "domain/inode_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace koru {
namespace {

struct Numbers {
  std::string what;
  std::vector<std::uint64_t> inos;
};

// Unsigned arithmetic wraps, so a step of -1 cast to 64 bits counts down: run(100000, 5000, -1)
// ends at 95001.
std::vector<std::uint64_t> run(std::uint64_t from, std::uint64_t count, std::uint64_t step) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    out.push_back(from + i * step);
  }
  return out;
}

// Keeps order and repeats, which the cases rely on to insert a number a second time.
std::vector<std::uint64_t> joined(std::vector<std::vector<std::uint64_t>> parts) {
  std::vector<std::uint64_t> out;
  for (const auto& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Every number added is told new exactly once, and every number is told
// present or not, whatever the numbers' shape, as a plain set tells it.
TEST(InodeSet, AgreesWithAPlainSet) {
  std::vector<std::uint64_t> scattered;
  std::uint64_t state = 88172645463325252u;
  for (int i = 0; i < 20000; ++i) {
    // A xorshift generator with a fixed seed, so each run sees the same numbers. The state must
    // not start at zero, or it would stay there.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Every third number spans 64 bits; the others fall below 50000, close enough together to
    // repeat.
    scattered.push_back(i % 3 == 0 ? state : state % 50000);
  }
  // The 2^32 case ends with 0 to 39, which share their low 32 bits with numbers already inserted,
  // so a set that dropped the high bits would wrongly call them present.
  const std::vector<Numbers> cases = {
      {"dense, ascending, met twice", joined({run(0, 5000, 1), run(0, 5000, 1)})},
      {"descending", run(100000, 5000, static_cast<std::uint64_t>(-1))},
      {"one per group, then the rest of each group", joined({run(7, 3000, 32), run(8, 3000, 32)})},
      {"both sides of 2^32", joined({run((1ull << 32) - 40, 80, 1), run(0, 40, 1)})},
      {"both sides of 2^37, where groups get wide",
       joined({run((1ull << 37) - 70, 140, 1), run((1ull << 37) - 70, 140, 1)})},
      {"the largest numbers", joined({run(UINT64_MAX - 99, 100, 1), {UINT64_MAX, 0, UINT64_MAX}})},
      {"large and small alternating, growing both tables",
       joined({run(1ull << 40, 3000, 33), run(5, 3000, 33), run(1ull << 40, 3000, 33)})},
      {"scattered with repeats", scattered},
  };
  for (const Numbers& numbers : cases) {
    InodeSet set;
    std::unordered_set<std::uint64_t> plain;
    for (std::size_t i = 0; i < numbers.inos.size(); ++i) {
      const std::uint64_t ino = numbers.inos[i];
      ASSERT_EQ(set.contains(ino), plain.contains(ino)) << numbers.what << ": #" << i;
      // A neighbour in the same group, and one number far off.
      ASSERT_EQ(set.contains(ino ^ 1), plain.contains(ino ^ 1)) << numbers.what << ": #" << i;
      ASSERT_EQ(set.contains(~ino), plain.contains(~ino)) << numbers.what << ": #" << i;
      // Comes after the lookups above, which need both sets as they were before this number.
      ASSERT_EQ(set.insert(ino), plain.insert(ino).second) << numbers.what << ": #" << i;
      ASSERT_TRUE(set.contains(ino)) << numbers.what << ": #" << i;
    }
    EXPECT_EQ(set.size(), plain.size()) << numbers.what;
  }
}

// Dense numbers take about a bit each; scattered ones no more than a slot.
TEST(InodeSet, DenseNumbersTakeLittle) {
  InodeSet dense;
  for (std::uint64_t ino = 1; ino <= 1000000; ++ino) {
    dense.insert(ino);
  }
  // The limit is 1048576 bytes for a million numbers, little more than one byte each.
  EXPECT_LT(dense.memory_bytes(), std::size_t{1} << 20);

  InodeSet sparse;
  for (std::uint64_t ino = 1; ino <= 100000; ++ino) {
    sparse.insert(ino * 1000);
  }
  // Multiples of 1000 lie too far apart to share a group, so the limit allows 24 bytes for each
  // number.
  EXPECT_LE(sparse.memory_bytes(), 100000u * 8 * 3);
}

}  // namespace
}  // namespace koru
