#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tree/entry_info.h"
#include "tree/tree_sink.h"

namespace koru {

// A directory that stands only for its name: no sizes, no device, no inode.
EntryInfo plain_directory(std::string_view name);

// The positions in `roots` (absolute and normalized) of the roots that lie
// within no other root of the list; of two equal roots, the first. In list
// order.
std::vector<std::size_t> outermost_roots(const std::vector<std::string>& roots);

// Feeds `sink` several scan roots hung at their paths below one top
// directory named "/": the directories on the way to each root, plain and
// each given once ("persistent", then "ostree", for /persistent/ostree/data
// and /persistent/ostree/snapshot), then "/" closes. `roots` are absolute,
// normalized, and none lies within another. They are placed in path order,
// so that roots sharing a parent share its directory whatever their order in
// the list; `place(i, name)` is called where the tree of `roots[i]` belongs,
// the sink's innermost open directory being its parent and `name` its last
// component.
void hang_roots(const std::vector<std::string>& roots, TreeSink& sink,
                const std::function<void(std::size_t root, std::string_view name)>& place);

}  // namespace koru
