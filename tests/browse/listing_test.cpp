/*
 * Checks the order in which list_directory returns the children of a directory for a sort column,
 * a direction and a size kind. The ids it returns are turned into names, so a failure prints
 * readable lists.
 */
#include "browse/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_text.h"

namespace koru {
namespace {

// Directory d adds up to 3 * 512 = 1536 physical bytes, 0 logical bytes and 3 files, so it comes
// last by size and first by count.
constexpr std::string_view kTree = R"([1,2,{},[{"name":"/t"},
{"name":"b","asize":900,"dsize":4096},
{"name":"a","asize":10,"dsize":8192},
[{"name":"d"},{"name":"1","dsize":512},{"name":"2","dsize":512},{"name":"3","dsize":512}],
{"name":"c","asize":10,"dsize":4096}]])";

std::vector<std::string> names(const TreeModel& model, const std::vector<NodeId>& ids) {
  std::vector<std::string> out;
  for (const NodeId id : ids) {
    out.emplace_back(model.name(id));
  }
  return out;
}

TEST(ListDirectory, SortsByTheChosenColumn) {
  const TreeModel model = model_of(kTree);
  using ::testing::ElementsAre;
  // Reversing turns ties round too: b and c, both 4096, come out as c, b. By logical size a and c
  // tie at 10.
  const struct {
    SortOrder order;
    SizeKind kind;
    std::vector<std::string> expected;
  } cases[] = {
      {{SortKey::size, false}, SizeKind::physical, {"a", "b", "c", "d"}},  // b, c tie: by name
      {{SortKey::size, true}, SizeKind::physical, {"d", "c", "b", "a"}},
      {{SortKey::size, false}, SizeKind::logical, {"b", "a", "c", "d"}},
      {{SortKey::name, false}, SizeKind::physical, {"a", "b", "c", "d"}},
      {{SortKey::name, true}, SizeKind::physical, {"d", "c", "b", "a"}},
      {{SortKey::count, false}, SizeKind::physical, {"d", "a", "b", "c"}},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(names(model, list_directory(model, model.top(), entry.order, entry.kind)),
              entry.expected)
        << static_cast<int>(entry.order.key) << entry.order.reversed;
  }
  // A file has no children, so the result is an empty list and not an error.
  EXPECT_TRUE(list_directory(model, find_node(model, "/t/a"), {}, SizeKind::physical).empty());
}

}  // namespace
}  // namespace koru
