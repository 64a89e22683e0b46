#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "browse/model_builder.h"
#include "browse/model_sink.h"
#include "export/export_reader.h"

namespace koru {

// The browser's model of the export file `text`, read as `browse -f` reads.
inline TreeModel model_of(std::string_view text) {
  ModelBuilder builder;
  ModelSink sink(builder);
  Result<ExportHeader> header = read_export_text(text, sink);
  EXPECT_TRUE(header) << (header ? "" : header.error().message);
  Result<TreeModel> model = builder.finish();
  EXPECT_TRUE(model) << (model ? "" : model.error().message);
  return model ? std::move(model).value() : TreeModel();
}

// The node at `path` (the top's name, then names), or kNoNode.
inline NodeId find_node(const TreeModel& model, std::string_view path) {
  for (NodeId id = 0; id < model.size(); ++id) {
    if (model.path(id) == path) {
      return id;
    }
  }
  return kNoNode;
}

}  // namespace koru
