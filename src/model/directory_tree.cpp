#include "model/directory_tree.h"

#include <algorithm>
#include <utility>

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

}  // namespace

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
