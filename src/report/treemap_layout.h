#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace koru {

// A rectangle of a treemap, in the units of the picture.
struct TreemapRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const TreemapRect&) const = default;
};

// Lays out `weights` (largest first) inside `area` as squarified treemap
// rectangles: each gets the share weight / `whole` of the area, so that a
// `whole` above their sum leaves the rest of the area, at the end, to what
// the weights do not name. Returns one rectangle per weight, in order; a
// zero weight, or a `whole` of 0, gives an empty rectangle.
std::vector<TreemapRect> squarify(const TreemapRect& area, std::span<const std::uint64_t> weights,
                                  std::uint64_t whole);

}  // namespace koru
