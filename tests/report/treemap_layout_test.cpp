/*
 * Checks the geometry that squarify produces when it divides an area among weights. The result has
 * one rectangle per weight, in the same order, and each covers its weight's fraction of the whole.
 * Since the whole is passed separately from the weights, it may exceed their sum or fall short of
 * it. Comparisons allow a small slack for floating-point error.
 */
#include "report/treemap_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace koru {
namespace {

double area_of(const TreemapRect& rect) {
  return rect.width * rect.height;
}

// Shared edges do not count: the rectangles must intrude on each other by more than the slack on
// both axes.
bool overlap(const TreemapRect& a, const TreemapRect& b) {
  constexpr double kSlack = 1e-9;
  return a.x + kSlack < b.x + b.width && b.x + kSlack < a.x + a.width &&
         a.y + kSlack < b.y + b.height && b.y + kSlack < a.y + a.height;
}

// The weights 6, 6, 4, 3, 2, 2, 1 add up to 24, so against a whole of 100 they cover 24% and the
// rest stays empty.
TEST(Squarify, AreasFollowTheWeightsInsideTheAreaWithoutOverlap) {
  const struct {
    TreemapRect area;
    std::vector<std::uint64_t> weights;
    std::uint64_t whole;
  } cases[] = {
      {{0, 0, 600, 400}, {6, 6, 4, 3, 2, 2, 1}, 24},
      {{0, 0, 600, 400}, {6, 6, 4, 3, 2, 2, 1}, 100},   // most of the area left over
      {{10, 20, 50, 300}, {5, 1}, 6},                   // tall
      {{0, 0, 1000, 10}, {1, 1, 1, 1, 1, 1, 1, 1}, 8},  // flat
      {{0, 0, 480, 320}, {1}, 1},
      {{0, 0, 480, 320}, {UINT64_MAX / 2, UINT64_MAX / 4, 3}, UINT64_MAX},
      {{0, 0, 480, 320}, {1000000, 1, 1, 1}, 1000003},  // slivers
  };
  for (const auto& c : cases) {
    const std::vector<TreemapRect> rects = squarify(c.area, c.weights, c.whole);
    ASSERT_EQ(rects.size(), c.weights.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const TreemapRect& r = rects[i];
      const double expected =
          static_cast<double>(c.weights[i]) / static_cast<double>(c.whole) * area_of(c.area);
      // The tolerance grows with the area: 0.24 square units for 600 by 400.
      EXPECT_NEAR(area_of(r), expected, 1e-6 * area_of(c.area)) << i;
      EXPECT_GE(r.x, c.area.x - 1e-9);
      EXPECT_GE(r.y, c.area.y - 1e-9);
      EXPECT_LE(r.x + r.width, c.area.x + c.area.width + 1e-9);
      EXPECT_LE(r.y + r.height, c.area.y + c.area.height + 1e-9);
      for (std::size_t j = i + 1; j < rects.size(); ++j) {
        EXPECT_FALSE(overlap(r, rects[j])) << i << " and " << j;
      }
    }
  }
}

TEST(Squarify, EqualWeightsInASquareComeOutSquare) {
  const std::vector<std::uint64_t> weights(4, 1);
  for (const TreemapRect& rect : squarify({0, 0, 100, 100}, weights, 4)) {
    EXPECT_NEAR(rect.width, 50, 1e-9);
    EXPECT_NEAR(rect.height, 50, 1e-9);
  }
  // Squarified, not sliced: no rectangle of a mixed list is a thin strip.
  const std::vector<std::uint64_t> mixed = {6, 6, 4, 3, 2, 2, 1};
  for (const TreemapRect& rect : squarify({0, 0, 600, 400}, mixed, 24)) {
    EXPECT_LE(std::max(rect.width / rect.height, rect.height / rect.width), 3.0);
  }
}

// A zero weight keeps its place as an empty rectangle, so indexes still match the input.
TEST(Squarify, NothingToDrawGivesEmptyRectangles) {
  const std::vector<std::uint64_t> weights = {0, 5, 0};
  const std::vector<TreemapRect> rects = squarify({0, 0, 10, 10}, weights, 5);
  EXPECT_EQ(rects[0], TreemapRect{});
  EXPECT_NEAR(area_of(rects[1]), 100, 1e-9);
  EXPECT_EQ(rects[2], TreemapRect{});
  for (const TreemapRect& rect : squarify({0, 0, 10, 10}, weights, 0)) {
    EXPECT_EQ(rect, TreemapRect{});
  }
  // Only the size is checked here, as a rectangle in an area without width may still carry a
  // position.
  for (const TreemapRect& rect : squarify({0, 0, 0, 10}, weights, 5)) {
    EXPECT_EQ(area_of(rect), 0);
  }
  // Weights beyond the whole are cut to what is left of it.
  const std::vector<std::uint64_t> too_much = {8, 8};
  const std::vector<TreemapRect> cut = squarify({0, 0, 10, 10}, too_much, 10);
  EXPECT_NEAR(area_of(cut[0]) + area_of(cut[1]), 100, 1e-9);
  EXPECT_FALSE(overlap(cut[0], cut[1]));
}

}  // namespace
}  // namespace koru
