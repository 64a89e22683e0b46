#include "browse/model_splice.h"

#include <gtest/gtest.h>

#include <string>

#include "model_text.h"

namespace koru {
namespace {

// /r/a/b holds a file that goes and a name of a file linked from /r/c;
// /r/c/late is the second name of a file whose first is in /r/a/b.
constexpr std::string_view kOld = R"([1,2,{},[{"name":"/r","dev":1},
[{"name":"a","dev":1,"ino":10},
 [{"name":"b","dev":1,"ino":11},
  {"name":"gone","asize":5000,"dsize":8192,"dev":1,"ino":20},
  {"name":"first","asize":100,"dsize":4096,"dev":1,"ino":21,"hlnkc":true,"nlink":2},
  {"name":"stays","asize":1,"dsize":4096,"dev":1,"ino":22}],
 {"name":"beside","asize":1,"dsize":4096,"dev":1,"ino":23}],
[{"name":"c","dev":1,"ino":12},
 {"name":"late","asize":100,"dsize":4096,"dev":1,"ino":21,"hlnkc":true,"nlink":2},
 {"name":"early","asize":7,"dsize":4096,"dev":1,"ino":24,"hlnkc":true,"nlink":2}]]])";

TEST(ModelSplice, AWalkedAgainDirectoryChangesEveryFigureUpToTheTop) {
  const TreeModel old = model_of(kOld);
  const NodeId b = find_node(old, "/r/a/b");
  struct Case {
    std::string_view fresh;
    std::uint64_t top_physical;  // of /r after the refresh
    std::uint32_t top_files;
    bool late_charged;  // /r/c/late takes the charge once /r/a/b/first is gone
  };
  const Case cases[] = {
      // "gone" was deleted.
      {R"([1,2,{},[{"name":"/r/a/b","dev":1,"ino":11},
{"name":"first","asize":100,"dsize":4096,"dev":1,"ino":21,"hlnkc":true,"nlink":2},
{"name":"stays","asize":1,"dsize":4096,"dev":1,"ino":22}]])",
       4 * 4096, 4, false},
      // "first" was deleted too: the name outside takes the charge.
      {R"([1,2,{},[{"name":"/r/a/b","dev":1,"ino":11},
{"name":"stays","asize":1,"dsize":4096,"dev":1,"ino":22}]])",
       4 * 4096, 4, true},
      // A new name of the file charged at /r/c/early: it stays charged there.
      {R"([1,2,{},[{"name":"/r/a/b","dev":1,"ino":11},
{"name":"first","asize":100,"dsize":4096,"dev":1,"ino":21,"hlnkc":true,"nlink":2},
{"name":"stays","asize":1,"dsize":4096,"dev":1,"ino":22},
{"name":"early-too","asize":7,"dsize":4096,"dev":1,"ino":24,"hlnkc":true,"nlink":3}]])",
       4 * 4096, 4, false},
  };
  EXPECT_EQ(old.node(old.top()).physical, 8192u + 4 * 4096);
  for (const Case& c : cases) {
    const TreeModel fresh = model_of(c.fresh);
    Result<TreeModel> spliced = splice_model(old, b, fresh);
    ASSERT_TRUE(spliced) << spliced.error().message;
    const TreeModel& now = *spliced;
    EXPECT_EQ(now.node(now.top()).physical, c.top_physical);
    EXPECT_EQ(now.node(now.top()).files, c.top_files);
    // /r/c holds "early" and, once it takes the charge, "late".
    EXPECT_EQ(now.node(find_node(now, "/r/a")).physical,
              c.top_physical - (c.late_charged ? 2 : 1) * 4096);
    const NodeId late = find_node(now, "/r/c/late");
    ASSERT_NE(late, kNoNode);
    EXPECT_EQ(!now.node(late).is(kNodeCountedElsewhere), c.late_charged);
    EXPECT_EQ(find_node(now, "/r/a/b/gone"), kNoNode);
    const NodeId early_too = find_node(now, "/r/a/b/early-too");
    if (early_too != kNoNode) {
      EXPECT_TRUE(now.node(early_too).is(kNodeCountedElsewhere));
    }
    EXPECT_TRUE(now.node(now.top()).is(kNodeScanRoot));
    EXPECT_FALSE(now.node(find_node(now, "/r/a/b")).is(kNodeScanRoot));
    EXPECT_EQ(node_at(now, {"a", "b"}), find_node(now, "/r/a/b"));
    EXPECT_EQ(node_at(now, {"a", "nothing"}), kNoNode);
  }
  EXPECT_FALSE(splice_model(old, find_node(old, "/r/a/beside"), model_of(cases[0].fresh)));
}

}  // namespace
}  // namespace koru
