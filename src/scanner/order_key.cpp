#include "scanner/order_key.h"

namespace koru {

bool walks_before(EntryPosition a, EntryPosition b) {
  // Bring both to the same directory depth, remembering the position of the
  // entry through which each one lies below that level. A directory's entry
  // comes before everything inside it, so on a tie the deeper one is later.
  const DirectoryNode* x = a.directory;
  const DirectoryNode* y = b.directory;
  std::uint32_t x_index = a.index;
  std::uint32_t y_index = b.index;
  int lifted = 0;  // > 0: `a` was lifted (is deeper), < 0: `b` was
  while (x->depth > y->depth) {
    x_index = x->index;
    x = x->parent;
    lifted = 1;
  }
  while (y->depth > x->depth) {
    y_index = y->index;
    y = y->parent;
    lifted = -1;
  }
  while (x != y) {
    x_index = x->index;
    x = x->parent;
    y_index = y->index;
    y = y->parent;
  }
  if (x_index != y_index) {
    return x_index < y_index;
  }
  return lifted < 0;
}

}  // namespace koru
