#include "report/treemap_layout.h"

#include <algorithm>

namespace koru {
namespace {

// The worst aspect ratio of a row of areas laid along a side of `side`
// length (Bruls, Huizing and van Wijk's measure).
double worst_ratio(double sum, double smallest, double largest, double side) {
  const double side2 = side * side;
  const double sum2 = sum * sum;
  return std::max(side2 * largest / sum2, sum2 / (side2 * smallest));
}

}  // namespace

std::vector<TreemapRect> squarify(const TreemapRect& area, std::span<const std::uint64_t> weights,
                                  std::uint64_t whole) {
  std::vector<TreemapRect> rects(weights.size());
  const double whole_area = area.width * area.height;
  if (whole == 0 || whole_area <= 0) {
    return rects;
  }
  // The areas to lay out: one per non-zero weight, and the rest of `whole`
  // as a last item that is laid out but not returned.
  std::vector<std::size_t> order;
  std::vector<double> areas;
  std::uint64_t named = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const std::uint64_t weight = std::min(weights[i], whole - named);
    named += weight;
    if (weight != 0) {
      order.push_back(i);
      areas.push_back(static_cast<double>(weight) / static_cast<double>(whole) * whole_area);
    }
  }
  if (named < whole) {
    order.push_back(weights.size());
    areas.push_back(static_cast<double>(whole - named) / static_cast<double>(whole) * whole_area);
  }

  TreemapRect free = area;
  std::size_t start = 0;
  while (start < areas.size()) {
    // Rows run along the shorter side of what is left.
    const bool vertical = free.width >= free.height;
    const double side = vertical ? free.height : free.width;
    if (side <= 0) {
      break;  // rounding has used the area up; what remains stays empty
    }
    std::size_t end = start + 1;
    double sum = areas[start];
    double smallest = areas[start];
    double largest = areas[start];
    while (end < areas.size()) {
      const double next = areas[end];
      const double with_next =
          worst_ratio(sum + next, std::min(smallest, next), std::max(largest, next), side);
      if (with_next > worst_ratio(sum, smallest, largest, side)) {
        break;
      }
      sum += next;
      smallest = std::min(smallest, next);
      largest = std::max(largest, next);
      ++end;
    }
    // The last row takes all that is left, so rounding cannot leave a gap.
    const double depth = vertical ? free.width : free.height;
    const double thickness = end == areas.size() ? depth : std::min(sum / side, depth);
    double offset = 0;
    for (std::size_t i = start; i < end; ++i) {
      const double length = i + 1 == end ? side - offset : areas[i] / sum * side;
      TreemapRect rect = vertical ? TreemapRect{free.x, free.y + offset, thickness, length}
                                  : TreemapRect{free.x + offset, free.y, length, thickness};
      if (order[i] < rects.size()) {
        rects[order[i]] = rect;
      }
      offset += length;
    }
    if (vertical) {
      free.x += thickness;
      free.width -= thickness;
    } else {
      free.y += thickness;
      free.height -= thickness;
    }
    start = end;
  }
  return rects;
}

}  // namespace koru
