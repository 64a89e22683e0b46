#include "model/directory_tree.h"

#include <algorithm>
#include <utility>

#include "util/saturating.h"

namespace koru {
namespace {

// Destroys a subtree without recursing once per level, so that a chain of
// any depth cannot exhaust the stack.
void discard_subtrees(std::vector<TreeDir>&& dirs) {
  std::vector<TreeDir> pending = std::move(dirs);
  while (!pending.empty()) {
    TreeDir node = std::move(pending.back());
    pending.pop_back();
    for (TreeDir& child : node.dirs) {
      pending.push_back(std::move(child));
    }
    node.dirs.clear();
  }
}

// The later of two modification times, either of which may be unknown.
std::optional<std::int64_t> newer(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a) {
    return b;
  }
  if (!b) {
    return a;
  }
  return std::max(*a, *b);
}

void add_figures(TreeDir& to, const TreeDir& from) {
  to.newest_mtime = newer(to.newest_mtime, from.newest_mtime);
  to.physical_bytes = saturating_add(to.physical_bytes, from.physical_bytes);
  to.logical_bytes = saturating_add(to.logical_bytes, from.logical_bytes);
  to.files = saturating_add(to.files, from.files);
}

void add_figures(TreeFile& to, const TreeFile& from) {
  to.newest_mtime = newer(to.newest_mtime, from.newest_mtime);
  to.physical_bytes = saturating_add(to.physical_bytes, from.physical_bytes);
  to.logical_bytes = saturating_add(to.logical_bytes, from.logical_bytes);
}

void join_entries(TreeDir& to, TreeDir&& from) {
  for (TreeDir& dir : from.dirs) {
    to.dirs.push_back(std::move(dir));
  }
  for (TreeFile& file : from.large_files) {
    to.large_files.push_back(std::move(file));
  }
}

void join_entries(TreeFile&, TreeFile&&) {}

// Folds every later entry of `list` into the first one of the same name.
template <typename Node>
void merge_list(std::vector<Node>& list) {
  if (list.size() < 2) {
    return;
  }
  std::vector<std::size_t> order(list.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return list[a].name < list[b].name; });
  std::vector<bool> folded(list.size(), false);
  bool any = false;
  for (std::size_t run = 0; run < order.size();) {
    std::size_t next = run + 1;
    while (next < order.size() && list[order[next]].name == list[order[run]].name) {
      Node& kept = list[order[run]];
      Node& other = list[order[next]];
      add_figures(kept, other);
      join_entries(kept, std::move(other));
      folded[order[next]] = true;
      any = true;
      ++next;
    }
    run = next;
  }
  if (!any) {
    return;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!folded[i]) {
      if (kept != i) {
        list[kept] = std::move(list[i]);
      }
      ++kept;
    }
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
}

}  // namespace

void merge_same_names(std::vector<TreeDir>& roots) {
  // Each list is merged before the lists below it are visited, so that the
  // entries joined from a folded directory are merged too.
  std::vector<std::vector<TreeDir>*> pending{&roots};
  while (!pending.empty()) {
    std::vector<TreeDir>& list = *pending.back();
    pending.pop_back();
    merge_list(list);
    for (TreeDir& dir : list) {
      merge_list(dir.large_files);
      pending.push_back(&dir.dirs);
    }
  }
}

void limit_tree_depth(std::vector<TreeDir>& roots, std::size_t depth_limit) {
  // Nodes at the limit lose their subdirectories; the walk down is iterative
  // for the same reason as discard_subtrees.
  std::vector<std::pair<TreeDir*, std::size_t>> pending;
  for (TreeDir& root : roots) {
    pending.emplace_back(&root, 0);
  }
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth >= depth_limit) {
      discard_subtrees(std::move(node->dirs));
      node->dirs.clear();
      continue;
    }
    for (TreeDir& child : node->dirs) {
      pending.emplace_back(&child, depth + 1);
    }
  }
}

void sort_tree(std::vector<TreeDir>& roots) {
  std::vector<TreeDir*> pending;
  for (TreeDir& root : roots) {
    pending.push_back(&root);
  }
  while (!pending.empty()) {
    TreeDir* node = pending.back();
    pending.pop_back();
    std::sort(node->dirs.begin(), node->dirs.end(), tree_order_less<TreeDir>);
    std::sort(node->large_files.begin(), node->large_files.end(), tree_order_less<TreeFile>);
    for (TreeDir& child : node->dirs) {
      pending.push_back(&child);
    }
  }
}

std::string tree_child_path(std::string_view parent, std::string_view name) {
  std::string path(parent);
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  path += name;
  return path;
}

std::optional<std::uint64_t> tree_cut_bytes(const Meta& meta) {
  if (!meta.is_object()) {
    return std::nullopt;
  }
  const auto it = meta.find(std::string(kTreeMinMibKey));
  if (it == meta.end() || !it->is_number_integer()) {
    return std::nullopt;
  }
  // A count written by this program is unsigned; a hand-built one may be signed.
  if (!it->is_number_unsigned() && it->get<std::int64_t>() <= 0) {
    return std::nullopt;
  }
  const auto mib = it->get<std::uint64_t>();
  if (mib == 0 || mib > kTreeMinMibMax) {
    return std::nullopt;
  }
  return mib * 1048576;
}

}  // namespace koru
