#include "tree/hung_roots.h"

#include <algorithm>
#include <numeric>

#include "util/path.h"

namespace koru {
namespace {

// The positions in `paths` in path order, component by component, so that
// a parent comes before what lies within it and paths sharing a parent come
// one after another; of equal paths, the first comes first.
std::vector<std::size_t> path_order(const std::vector<std::string>& paths) {
  std::vector<std::vector<std::string_view>> components;
  components.reserve(paths.size());
  for (const std::string& path : paths) {
    components.push_back(path_components(path));
  }
  std::vector<std::size_t> order(paths.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&components](std::size_t a, std::size_t b) {
    return std::lexicographical_compare(components[a].begin(), components[a].end(),
                                        components[b].begin(), components[b].end());
  });
  return order;
}

}  // namespace

EntryInfo plain_directory(std::string_view name) {
  EntryInfo info;
  info.name = name;
  info.kind = EntryKind::directory;
  return info;
}

std::vector<std::size_t> outermost_roots(const std::vector<std::string>& roots) {
  std::vector<std::size_t> kept;
  for (const std::size_t i : path_order(roots)) {
    if (kept.empty() || !normalized_path_within(roots[i], roots[kept.back()])) {
      kept.push_back(i);
    }
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

void hang_roots(const std::vector<std::string>& roots, TreeSink& sink,
                const std::function<void(std::size_t root, std::string_view name)>& place) {
  sink.begin_directory(plain_directory("/"));
  std::vector<std::string_view> open;  // the components of the directory open now
  for (const std::size_t root : path_order(roots)) {
    const std::vector<std::string_view> parts = path_components(roots[root]);
    std::size_t shared = 0;
    while (shared < open.size() && shared + 1 < parts.size() && open[shared] == parts[shared]) {
      ++shared;
    }
    while (open.size() > shared) {
      sink.end_directory();
      open.pop_back();
    }
    while (open.size() + 1 < parts.size()) {
      sink.begin_directory(plain_directory(parts[open.size()]));
      open.push_back(parts[open.size()]);
    }
    place(root, parts.empty() ? std::string_view("/") : parts.back());
  }
  for (; !open.empty(); open.pop_back()) {
    sink.end_directory();
  }
  sink.end_directory();
}

}  // namespace koru
