/*
 * Feeds directories and files to a ModelSink by hand, or through the export reader, and checks the
 * TreeModel the builder makes of them. The sink turns begin, entry and end calls into a tree and
 * decides for each file whether its bytes are charged there or at a name met earlier. What it has
 * met lasts as long as the sink, so the order of calls decides the result. Directories must be
 * begun and ended in pairs, and the model is taken from the builder once feeding is over.
 */
#include "browse/model_sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model_text.h"

namespace koru {
namespace {

// Gives the directory blocks of its own, 4096 bytes, so that a total which wrongly took them in
// would differ from the sum of the files.
EntryInfo directory(std::string_view name, std::uint64_t dev = 1) {
  EntryInfo info;
  info.name = name;
  info.kind = EntryKind::directory;
  info.dev = dev;
  info.dsize = 4096;
  return info;
}

// Sizes are the same for each file made here, so a directory's physical total is the number of
// files charged below it times 4096. An `ino` of 0 means that no inode number is known.
EntryInfo file(std::string_view name, std::uint64_t dev, std::uint64_t ino, std::uint64_t nlink,
               EntryKind kind = EntryKind::regular, Exclusion excluded = Exclusion::none) {
  EntryInfo info;
  info.name = name;
  info.kind = kind;
  info.dev = dev;
  info.ino = ino;
  info.nlink = nlink;
  info.asize = 1000;
  info.dsize = 4096;
  info.excluded = excluded;
  return info;
}

// Whether the file at `path` was charged at another name; fails the test
// when there is no such node.
bool counted_elsewhere(const TreeModel& model, std::string_view path) {
  const NodeId id = find_node(model, path);
  // ADD_FAILURE records the failure and goes on, since the fatal ASSERT macros cannot be used in a
  // function that returns a value.
  if (id == kNoNode) {
    ADD_FAILURE() << "no node " << path;
    return false;
  }
  return model.node(id).is(kNodeCountedElsewhere);
}

// A failed finish is reported without ending the test; the caller then gets an empty model, so its
// later checks fail as well instead of reading a missing value.
TreeModel finished(ModelBuilder& builder) {
  Result<TreeModel> model = builder.finish();
  EXPECT_TRUE(model) << (model ? "" : model.error().message);
  return model ? std::move(model).value() : TreeModel();
}

TEST(ModelSink, TheTreeIsBuiltDepthFirstBelowOneTopThatIsAScanRoot) {
  ModelBuilder builder;
  ModelSink sink(builder);
  sink.begin_directory(directory("/data"));
  sink.entry(file("one", 1, 0, 1));
  sink.begin_directory(directory("sub"));
  sink.entry(file("two", 1, 0, 1));
  sink.begin_directory(directory("empty"));
  sink.end_directory();
  sink.end_directory();
  // Comes after two ends, so it must land beside "sub" and not inside it: ending a directory takes
  // the sink back to the parent.
  sink.entry(file("three", 1, 0, 1));
  sink.end_directory();
  ASSERT_FALSE(sink.failure());
  const TreeModel model = finished(builder);
  std::vector<std::string> paths;
  for (NodeId id = 0; id < model.size(); ++id) {
    paths.push_back(model.path(id));
  }
  // Sorted so that the comparison does not depend on the order in which the builder numbers its
  // nodes.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/data", "/data/one", "/data/sub", "/data/sub/empty",
                                             "/data/sub/two", "/data/three"}));
  EXPECT_TRUE(model.node(model.top()).is(kNodeScanRoot));
  EXPECT_FALSE(model.node(find_node(model, "/data/sub")).is(kNodeScanRoot));
  // Directories are not counted as files: "one", "two" and "three" make 3 at the top, and "two"
  // alone makes 1 in "sub", where "empty" adds nothing.
  EXPECT_EQ(model.node(model.top()).files, 3u);
  EXPECT_EQ(model.node(find_node(model, "/data/sub")).files, 1u);
}

// Which names of a file met more than once are charged, as an export file
// tells them: by the inode number where it gives one.
TEST(ModelSink, AFileWithAnInodeNumberIsChargedAtTheFirstNameMet) {
  // One file and whether its own name should bear the charge. Rows are fed in table order into one
  // directory, so moving a row can change what later rows expect.
  struct Met {
    EntryInfo info;
    bool charged;
  };
  // A file is known by device and inode number together: (1, 5) is charged at "link-a", (2, 5) is
  // another file, and "back-on-first" shows that (1, 5) is still remembered after it. "wide" has
  // the number 4294967301, whose low 32 bits are 5, so a key cut to 32 bits would take it for
  // "link-a".
  const std::vector<Met> met = {
      {file("link-a", 1, 5, 2), true},
      {file("link-b", 1, 5, 2), false},
      {file("other-device", 2, 5, 2), true},
      {file("back-on-first", 1, 5, 2), false},
      // One link, but the inode number given: the same file reached twice.
      {file("bound-a", 1, 6, 1), true},
      {file("bound-b", 1, 6, 1), false},
      // Inode numbers that share their low 32 bits are other files.
      {file("wide", 1, (std::uint64_t{1} << 32) + 5, 2), true},
      // No inode number: charged where they are, hard links or not.
      {file("plain-a", 1, 0, 1), true},
      {file("plain-b", 1, 0, 1), true},
      {file("unnumbered-link-a", 1, 0, 2), true},
      {file("unnumbered-link-b", 1, 0, 3), true},
      // Excluded files and other kinds are charged where they are and do not
      // take the number from a later regular file.
      {file("excluded", 1, 7, 2, EntryKind::regular, Exclusion::pattern), true},
      {file("symlink", 1, 7, 2, EntryKind::other), true},
      {file("link-c", 1, 7, 2), true},
      {file("link-d", 1, 7, 2), false},
  };
  ModelBuilder builder;
  ModelSink sink(builder);
  sink.begin_directory(directory("/top"));
  for (const Met& m : met) {
    sink.entry(m.info);
  }
  sink.end_directory();
  ASSERT_FALSE(sink.failure());
  const TreeModel model = finished(builder);
  // A directory's totals are those of the charged regular files below it.
  std::uint32_t files = 0;
  for (const Met& m : met) {
    const std::string path = "/top/" + std::string(m.info.name);
    const NodeId id = find_node(model, path);
    ASSERT_NE(id, kNoNode) << path;
    // The node's flag says the opposite of the table's column: it is set on names that are not
    // charged.
    EXPECT_EQ(!model.node(id).is(kNodeCountedElsewhere), m.charged) << path;
    if (m.charged && m.info.kind == EntryKind::regular && m.info.excluded == Exclusion::none) {
      ++files;
    }
  }
  // The table has eleven charged rows; without "excluded" and "symlink" nine are left, which makes
  // 9 * 4096 = 36864 physical bytes.
  EXPECT_EQ(model.node(model.top()).files, files);
  EXPECT_EQ(model.node(model.top()).physical, std::uint64_t{files} * 4096);
}

// An export that marks hard links without their inode numbers: each is a
// file of its own as far as anyone can tell.
TEST(ModelSink, HardLinksOfAnExportWithoutInodeNumbersAreChargedWhereTheyAre) {
  const TreeModel model = model_of(R"([1,2,{},
[{"name":"/data","dev":3},
 {"name":"a","asize":100,"dsize":4096,"hlnkc":true,"nlink":2},
 {"name":"b","asize":200,"dsize":8192,"hlnkc":true},
 {"name":"c","asize":100,"dsize":4096,"ino":4,"hlnkc":true,"nlink":2},
 {"name":"d","asize":100,"dsize":4096,"ino":4,"hlnkc":true,"nlink":2}]])");
  EXPECT_FALSE(counted_elsewhere(model, "/data/a"));
  EXPECT_FALSE(counted_elsewhere(model, "/data/b"));
  EXPECT_FALSE(counted_elsewhere(model, "/data/c"));
  EXPECT_TRUE(counted_elsewhere(model, "/data/d"));
  // "a" and "b" give no number and both count, "b" even without a link count. "c" and "d" share
  // number 4, so "d" adds nothing: 16384 bytes in 3 files.
  EXPECT_EQ(model.node(model.top()).physical, 4096u + 8192u + 4096u);
  EXPECT_EQ(model.node(model.top()).files, 3u);
}

TEST(ModelSink, AWalkDecidesWhichFilesMayBeMetAgain) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
  ModelBuilder builder;
  // The second argument replaces the sink's own choice of files to remember. It gets a file's
  // device and link count, and its answer says whether the file may turn up again under another
  // name.
  ModelSink sink(builder, [&](std::uint64_t dev, std::uint64_t links) {
    asked.emplace_back(dev, links);
    return dev == 1;
  });
  sink.begin_directory(directory("/"));
  sink.entry(file("a", 1, 9, 1));
  sink.entry(file("b", 1, 9, 1));
  sink.entry(file("c", 2, 9, 4));
  sink.entry(file("d", 2, 9, 4));
  sink.entry(file("dir-like", 1, 9, 1, EntryKind::other));
  sink.end_directory();
  const TreeModel model = finished(builder);
  EXPECT_FALSE(counted_elsewhere(model, "/a"));
  // "b" repeats the number of "a" on device 1, where the answer is yes even for a single link. On
  // device 2 the answer is no, so "c" and "d" are both charged in spite of equal numbers and four
  // links.
  EXPECT_TRUE(counted_elsewhere(model, "/b"));
  EXPECT_FALSE(counted_elsewhere(model, "/c"));
  EXPECT_FALSE(counted_elsewhere(model, "/d"));
  // Only regular files are asked about.
  EXPECT_EQ(asked,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}, {1, 1}, {2, 4}, {2, 4}}));
}

TEST(ModelSink, AttachedTreesHangBelowAParentAndShareTheFilesMet) {
  ModelBuilder builder;
  ModelSink sink(builder);
  sink.begin_directory(directory("/"));
  sink.end_directory();
  // Lets one more tree follow after the top has ended, which would otherwise fail. The tree hangs
  // below node 0, the top, and its root takes the name given here in place of its own:
  // "/some/where/first" is found as "//first", the top's "/" followed by "/first".
  sink.attach(0, "/first");
  sink.begin_directory(directory("/some/where/first"));
  sink.entry(file("link", 1, 5, 2));
  sink.end_directory();
  sink.attach(0, "/second");
  sink.begin_directory(directory("/elsewhere"));
  sink.entry(file("link", 1, 5, 2));
  sink.entry(file("own", 1, 6, 2));
  sink.end_directory();
  sink.attach(0, "/file-root");
  // An attached root may be a single file. Its number was already met at "/second/own", so it is a
  // scan root and yet not charged.
  sink.entry(file("/anything", 1, 6, 2));
  ASSERT_FALSE(sink.failure());
  const TreeModel model = finished(builder);
  for (const std::string_view root : {"//first", "//second", "//file-root"}) {
    const NodeId id = find_node(model, root);
    ASSERT_NE(id, kNoNode) << root;
    EXPECT_TRUE(model.node(id).is(kNodeScanRoot)) << root;
    EXPECT_EQ(model.node(id).parent, model.top()) << root;
  }
  EXPECT_FALSE(counted_elsewhere(model, "//first/link"));
  EXPECT_TRUE(counted_elsewhere(model, "//second/link"));
  EXPECT_FALSE(counted_elsewhere(model, "//second/own"));
  EXPECT_TRUE(counted_elsewhere(model, "//file-root"));
  // Four files were fed but they are two, numbers 5 and 6, each counted once in the top's total
  // across the attached trees.
  EXPECT_EQ(model.node(model.top()).files, 2u);
}

TEST(ModelSink, ATreeOutOfShapeFailsAndLaterCallsAreIgnored) {
  struct Case {
    std::string_view title;
    // A plain function pointer is enough because the lambdas below capture nothing; each gets a
    // new sink from the loop.
    void (*feed)(ModelSink&);
    std::string_view failure;
  };
  const std::vector<Case> cases = {
      {"a second top",
       [](ModelSink& sink) {
         sink.begin_directory(directory("/a"));
         sink.end_directory();
         sink.begin_directory(directory("/b"));
       },
       "the tree has one top only"},
      {"an entry after a top file",
       [](ModelSink& sink) {
         sink.entry(file("/a", 1, 0, 1));
         sink.entry(file("b", 1, 0, 1));
       },
       "the tree has one top only"},
      {"an end before any begin", [](ModelSink& sink) { sink.end_directory(); },
       "a directory ended that was never begun"},
      {"one end too many",
       [](ModelSink& sink) {
         sink.begin_directory(directory("/a"));
         sink.end_directory();
         sink.end_directory();
       },
       "a directory ended that was never begun"},
      {"a name the model cannot hold",
       [](ModelSink& sink) {
         // Static, so the 70000 bytes outlive this call; `file` is handed only a view of them.
         static const std::string kLong(70000, 'n');
         sink.begin_directory(directory("/a"));
         sink.entry(file(kLong, 1, 0, 1));
       },
       "a name is longer than 65535 bytes"},
  };
  for (const Case& c : cases) {
    ModelBuilder builder;
    ModelSink sink(builder);
    c.feed(sink);
    ASSERT_TRUE(sink.failure()) << c.title;
    EXPECT_EQ(sink.failure()->message, c.failure) << c.title;
    // Nothing later changes the failure or reaches the model.
    sink.end_directory();
    sink.end_directory();
    sink.begin_directory(directory("/late"));
    sink.entry(file("late", 1, 0, 1));
    // The first failure must stay. After "a second top", for example, a further end would by
    // itself give the message about a directory that was never begun.
    EXPECT_EQ(sink.failure()->message, c.failure) << c.title;
  }
}

}  // namespace
}  // namespace koru
