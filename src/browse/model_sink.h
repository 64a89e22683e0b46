#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "browse/model_builder.h"
#include "export/tree_sink.h"

namespace koru {

// Feeds a ModelBuilder from a tree given depth first (an export file): the
// top directory becomes the top node and a scan root, and a hard-linked
// regular file is charged at the first of its names met, as the walk would
// have met them in that order. Other files are charged where they are.
class ModelSink : public TreeSink {
 public:
  explicit ModelSink(ModelBuilder& builder) : m_builder(builder) {}

  void begin_directory(const EntryInfo& info) override;
  void entry(const EntryInfo& info) override;
  void end_directory() override;

 private:
  NodeId add(const EntryInfo& info);

  ModelBuilder& m_builder;
  std::vector<NodeId> m_open;  // the directories open now, innermost last
  bool m_top_seen = false;
  absl::flat_hash_set<std::pair<std::uint64_t, std::uint64_t>> m_linked;
};

}  // namespace koru
