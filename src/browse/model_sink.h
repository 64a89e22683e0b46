#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "browse/model_builder.h"
#include "domain/inode_set.h"
#include "tree/tree_sink.h"

namespace koru {

// Feeds a ModelBuilder from trees given depth first, in walk order (an
// export file, or the walk of the scan roots): the top item becomes the top
// node and a scan root, and a regular file that may be met under several
// names is charged at the first of them met, as the walk meets them in that
// order. Other files are charged where they are.
class ModelSink : public TreeSink {
 public:
  // Decides whether a regular file on device `dev` with `links` names may be
  // met again, and so must be remembered.
  using RepeatTest = std::function<bool(std::uint64_t dev, std::uint64_t links)>;

  // Without `may_repeat`, as for an export file, any file whose inode number
  // is given may be met again: a hard link, or a file a scan reached by two
  // ways (a bind mount, a root that links into another root). Files without
  // one (ncdu writes it for hard links only) are charged where they are.
  explicit ModelSink(ModelBuilder& builder, RepeatTest may_repeat = {})
      : m_builder(builder), m_may_repeat(std::move(may_repeat)) {}

  // Feeds the next tree below the directory `parent`, already in the model,
  // instead of as the top; its top item is named `name` and marked as a scan
  // root. The files remembered stay remembered from one tree to the next.
  void attach(NodeId parent, std::string_view name);

  void begin_directory(const EntryInfo& info) override;
  void entry(const EntryInfo& info) override;
  void end_directory() override;

 private:
  NodeId add(const EntryInfo& info);

  ModelBuilder& m_builder;
  RepeatTest m_may_repeat;
  std::vector<NodeId> m_open;  // the directories open now, innermost last
  bool m_top_seen = false;
  bool m_attaching = false;
  std::string_view m_attach_name;
  // The files remembered, by device and inode (a map whose sets stay where
  // they are); files come in long runs from one device.
  std::unordered_map<std::uint64_t, InodeSet> m_charged;
  InodeSet* m_device = nullptr;
  std::uint64_t m_dev = 0;
};

}  // namespace koru
