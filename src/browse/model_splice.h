#pragma once

#include "browse/tree_model.h"
#include "util/result.h"

namespace koru {

// The model `old` with the subtree of its directory `directory` replaced by
// `fresh`, the tree of that directory walked again (its top the directory
// itself), and every total summed again up to the top: what a refresh
// shows. A file with several names stays charged once: a name in `fresh`
// whose file is charged at a name outside the directory counts there, and a
// name outside whose charged name was inside and is gone takes the charge.
// The nodes are numbered anew.
Result<TreeModel> splice_model(const TreeModel& old, NodeId directory, const TreeModel& fresh);

// The node of `model` at the names `names` below the top, or kNoNode.
NodeId node_at(const TreeModel& model, const std::vector<std::string>& names);

}  // namespace koru
