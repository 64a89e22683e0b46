/*
 * Rebuilds a whole model through a ModelBuilder, copying the old tree and switching to the fresh
 * one where the walked directory stands. Before copying, it notes which hard-linked files are
 * charged outside that directory and which only in the fresh tree, since the copy decides each
 * name's charge from these two sets. Mount texts are gathered on the way and set before finish
 * sums the totals. Both source models must outlive the run, as the splicer keeps references and
 * views into them.
 */
#include "browse/model_splice.h"

#include <absl/container/flat_hash_set.h>

#include <string>
#include <utility>
#include <vector>

#include "browse/model_builder.h"

namespace koru {
namespace {

using FileKey = std::pair<std::uint64_t, std::uint64_t>;  // device number, inode

// The entry a node was made from, as far as the model keeps it.
EntryInfo info_of(const TreeModel& model, NodeId id) {
  const Node& node = model.node(id);
  EntryInfo info;
  info.name = model.name(id);
  info.kind = node.is(kNodeDirectory) ? EntryKind::directory
              : node.is(kNodeRegular) ? EntryKind::regular
                                      : EntryKind::other;
  if (!node.is(kNodeDirectory)) {
    info.asize = node.logical;
    info.dsize = node.physical;
  }
  info.dev = model.device_number(id);
  info.ino = node.ino;
  info.nlink = node.nlink;
  if (node.is(kNodeDirectory)) {
    // Its own blocks: those below it taken out of its total.
    std::uint64_t own = node.nlink;
    // The builder keeps a directory's blocks in nlink and adds those of the directories below, so
    // the children's totals come off again: 24 blocks with two child directories of 8 each leave
    // 8, or 4096 bytes. The minimum keeps the difference from wrapping once a total has saturated.
    for (NodeId child = node.first_child; child != kNoNode;
         child = model.node(child).next_sibling) {
      const Node& entry = model.node(child);
      if (entry.is(kNodeDirectory)) {
        own -= std::min<std::uint64_t>(own, entry.nlink);
      }
    }
    info.dsize = own * 512;
  }
  info.mtime = node.mtime;
  info.read_error = node.is(kNodeReadError);
  // The model holds one flag for every exclusion but the filesystem one, so `pattern` stands for
  // them all; the builder turns it back into the same flag.
  info.excluded = node.is(kNodeOtherFilesystem) ? Exclusion::other_filesystem
                  : node.is(kNodeExcluded)      ? Exclusion::pattern
                                                : Exclusion::none;
  return info;
}

bool charged_file(const Node& node) {
  return node.is(kNodeRegular) && !node.is(kNodeCountedElsewhere);
}

class Splicer {
 public:
  Splicer(const TreeModel& old, NodeId directory, const TreeModel& fresh)
      : m_old(old), m_directory(directory), m_fresh(fresh) {}

  Result<TreeModel> run() {
    note_charged_outside();
    copy(m_old, m_old.top(), kNoNode);
    for (const auto& [dev, mount] : m_mounts) {
      m_builder.set_device_mount(dev, std::string(mount));
    }
    return m_builder.finish();
  }

 private:
  // The hard-linked files charged at a name outside the directory.
  void note_charged_outside() {
    // An explicit stack, so that a deep tree cannot exhaust the call stack. The replaced directory
    // is skipped with everything below it.
    std::vector<NodeId> pending{m_old.top()};
    while (!pending.empty()) {
      const NodeId id = pending.back();
      pending.pop_back();
      if (id == m_directory) {
        continue;
      }
      const Node& node = m_old.node(id);
      if (charged_file(node) && node.is(kNodeHardLink)) {
        m_outside.insert({m_old.device_number(id), node.ino});
      }
      for (NodeId child = node.first_child; child != kNoNode;
           child = m_old.node(child).next_sibling) {
        pending.push_back(child);
      }
    }
    // Runs after the old tree, because a fresh file counts as inside only when no name outside
    // holds its charge.
    for (NodeId id = 0; id < m_fresh.size(); ++id) {
      const Node& node = m_fresh.node(id);
      if (charged_file(node) && node.is(kNodeHardLink) &&
          !m_outside.contains({m_fresh.device_number(id), node.ino})) {
        m_inside.insert({m_fresh.device_number(id), node.ino});
      }
    }
  }

  void note_mount(const TreeModel& model, NodeId id) {
    const std::uint64_t dev = model.device_number(id);
    // The first text met for a device is kept. The view points into a model's device table, not
    // into a copy.
    for (const auto& known : m_mounts) {
      if (known.first == dev) {
        return;
      }
    }
    m_mounts.emplace_back(dev, model.device_mount(id));
  }

  // Adds `id` of `model` and everything below it under `parent` (the top
  // when kNoNode), depth first with an explicit stack.
  void copy(const TreeModel& model, NodeId id, NodeId parent) {
    // Each step carries its own model, as the stack holds old and fresh nodes side by side once
    // the directory has been replaced.
    struct Pending {
      const TreeModel* model;
      NodeId id;
      NodeId parent;
    };
    std::vector<Pending> pending{{&model, id, parent}};
    while (!pending.empty() && !m_builder.failure()) {
      Pending at = pending.back();
      pending.pop_back();
      const bool replaced = at.model == &m_old && at.id == m_directory;
      const TreeModel& source = replaced ? m_fresh : *at.model;
      const NodeId source_id = replaced ? m_fresh.top() : at.id;
      EntryInfo info = info_of(source, source_id);
      if (replaced) {
        info.name = m_old.name(at.id);  // the fresh top is named by its path
      }
      const Node& node = source.node(source_id);
      bool charged = !node.is(kNodeCountedElsewhere);
      // Only hard links can change their charge here. Take a file charged at a/x in the old model,
      // with a second name b/y: if `a` is walked again and x is gone, neither set holds the file,
      // so b/y takes the charge. If x is still there and charged, m_inside holds it and b/y stays
      // uncounted.
      if (node.is(kNodeRegular) && node.is(kNodeHardLink)) {
        const FileKey key{source.device_number(source_id), node.ino};
        if (&source == &m_fresh) {
          charged = charged && !m_outside.contains(key);
        } else if (!charged) {
          // Its charged name may have been inside and be gone now.
          charged = !m_inside.contains(key) && !m_outside.contains(key);
          // Remembered at once, so that a further old name of the same file does not take the
          // charge too. The key is not in m_inside, so no charged fresh name loses its bytes by
          // this.
          if (charged) {
            m_outside.insert(key);
          }
        }
      }
      note_mount(source, source_id);
      const NodeId made =
          at.parent == kNoNode ? m_builder.add_top(info) : m_builder.add(at.parent, info, charged);
      // The replaced directory keeps the scan-root mark it had in the old model; one on the fresh
      // top is not carried over.
      const bool root = (replaced ? m_old.node(at.id) : node).is(kNodeScanRoot);
      if (root) {
        m_builder.mark_scan_root(made);
      }
      if (made == kNoNode || !node.is(kNodeDirectory)) {
        continue;
      }
      // Children in reverse so that the copy keeps their order.
      std::vector<NodeId> children;
      for (NodeId child = node.first_child; child != kNoNode;
           child = source.node(child).next_sibling) {
        children.push_back(child);
      }
      // For siblings A, B, C the stack gives back C first, and the builder links each new entry at
      // the head, so the list reads A, B, C again.
      for (const NodeId child : children) {
        pending.push_back({&source, child, made});
      }
    }
  }

  const TreeModel& m_old;
  NodeId m_directory;
  const TreeModel& m_fresh;
  ModelBuilder m_builder;
  absl::flat_hash_set<FileKey> m_outside;
  absl::flat_hash_set<FileKey> m_inside;
  std::vector<std::pair<std::uint64_t, std::string_view>> m_mounts;
};

}  // namespace

Result<TreeModel> splice_model(const TreeModel& old, NodeId directory, const TreeModel& fresh) {
  // The range check comes first, since the node lookups after it need a valid id and a fresh model
  // with a top.
  if (directory >= old.size() || fresh.size() == 0 || !old.node(directory).is(kNodeDirectory) ||
      !fresh.node(fresh.top()).is(kNodeDirectory)) {
    return make_error("only a directory can be walked again");
  }
  return Splicer(old, directory, fresh).run();
}

NodeId node_at(const TreeModel& model, const std::vector<std::string>& names) {
  // An empty list of names gives the top itself. Each name is compared byte for byte with the
  // entries of the node reached so far, and the first one missing ends the search.
  NodeId at = model.top();
  for (const std::string& name : names) {
    NodeId found = kNoNode;
    for (NodeId child = model.node(at).first_child; child != kNoNode;
         child = model.node(child).next_sibling) {
      if (model.name(child) == name) {
        found = child;
        break;
      }
    }
    if (found == kNoNode) {
      return kNoNode;
    }
    at = found;
  }
  return at;
}

}  // namespace koru
