/*
 * Checks how a stream of entries becomes a TreeModel whose directories carry the totals of the
 * regular files below them. Entries come in by two routes: export text that is parsed into the
 * model, or direct calls in which add_top makes the root and add names the parent of each new
 * entry. Either way the model can be queried only once building has finished, and finishing is
 * also where a refused entry shows up as an error. The tests then look nodes up by path and
 * compare totals, flags and link data. The rule behind most of them is that a device and inode
 * pair is one file, charged at its first name, while its later names keep their own size but add
 * nothing to the directories above.
 */
#include "browse/model_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "model_text.h"

namespace koru {
namespace {

// A tree with hard links inside one directory and across two, a link, an
// unreadable directory and a mount point not entered.
constexpr std::string_view kTree = R"([1,2,{},
[{"name":"/data","asize":4096,"dsize":4096,"dev":10},
[{"name":"one"},
 {"name":"a","asize":100,"dsize":4096,"ino":5,"hlnkc":true,"nlink":2},
 {"name":"b","asize":100,"dsize":4096,"ino":5,"hlnkc":true,"nlink":2},
 {"name":"plain","asize":10,"dsize":4096,"ino":6}],
[{"name":"two"},
 [{"name":"x"},{"name":"first","asize":7000,"dsize":8192,"ino":9,"hlnkc":true,"nlink":3}],
 [{"name":"y"},{"name":"second","asize":7000,"dsize":8192,"ino":9,"hlnkc":true,"nlink":3}]],
{"name":"same ino, other device","asize":7000,"dsize":8192,"dev":11,"ino":9,"hlnkc":true,"nlink":2},
{"name":"link","asize":3,"dsize":4096,"notreg":true},
[{"name":"unreadable","read_error":true}],
[{"name":"mnt","dev":12,"excluded":"othfs"}]
]])";

// A directory's total leaves out its own size: /data has a dsize of 4096 itself, yet its expected
// sum holds files only. Links, unreadable directories and mount points that were not entered add
// nothing either.
TEST(ModelBuilder, DirectoriesCountEachRegularFileOnceAtTheFirstNameMet) {
  const TreeModel model = model_of(kTree);
  struct Expected {
    std::string path;
    std::uint64_t physical;
    std::uint64_t logical;
    std::uint32_t files;
  };
  // In /data/one, "a" and "b" share inode 5, so 4096 is charged once and "plain" adds 4096: 8192
  // bytes, 100 + 10 = 110 logical, 2 files. /data/two/y holds only a later name of inode 9 and
  // stays at zero. /data adds the file on device 11, which has the same inode number but is a
  // different file, giving 3 * 8192 and 4 files.
  for (const Expected& expected : std::initializer_list<Expected>{
           {"/data/one", 8192, 110, 2},
           {"/data/two/x", 8192, 7000, 1},
           {"/data/two/y", 0, 0, 0},
           {"/data/two", 8192, 7000, 1},
           {"/data/unreadable", 0, 0, 0},
           {"/data", 8192 + 8192 + 8192, 110 + 7000 + 7000, 4},
       }) {
    const NodeId id = find_node(model, expected.path);
    ASSERT_NE(id, kNoNode) << expected.path;
    const Node& node = model.node(id);
    EXPECT_EQ(node.physical, expected.physical) << expected.path;
    EXPECT_EQ(node.logical, expected.logical) << expected.path;
    EXPECT_EQ(node.files, expected.files) << expected.path;
  }
  // The link count is the one given in the export, 3, although only two of the names are in this
  // tree.
  const Node& second = model.node(find_node(model, "/data/two/y/second"));
  EXPECT_TRUE(second.is(kNodeCountedElsewhere));
  EXPECT_TRUE(second.is(kNodeHardLink));
  EXPECT_EQ(second.nlink, 3u);
  EXPECT_EQ(second.physical, 8192u) << "a file keeps its own size";
  EXPECT_TRUE(model.node(find_node(model, "/data/unreadable")).is(kNodeReadError));
  EXPECT_TRUE(model.node(find_node(model, "/data/mnt")).is(kNodeOtherFilesystem));
  // "mnt" gives its own device, 12. "a" gives none and takes 10 from the top directory, through
  // "one", which gives none either.
  EXPECT_EQ(model.device_number(find_node(model, "/data/mnt")), 12u);
  EXPECT_EQ(model.device_number(find_node(model, "/data/one/a")), 10u);
  EXPECT_FALSE(model.node(find_node(model, "/data/link")).is(kNodeRegular));
}

// For a later name, charged_link leads to the node that carried the size into the totals; for a
// node that was itself charged, it returns that same node.
TEST(ModelBuilder, AHardLinkKnowsWhereItsBytesWereCharged) {
  const TreeModel model = model_of(kTree);
  const NodeId first = find_node(model, "/data/two/x/first");
  EXPECT_EQ(model.charged_link(find_node(model, "/data/two/y/second")), first);
  EXPECT_EQ(model.charged_link(first), first);
  EXPECT_EQ(model.charged_link(find_node(model, "/data/one/b")), find_node(model, "/data/one/a"));
  // Same inode number on another device: another file.
  const NodeId other = find_node(model, "/data/same ino, other device");
  EXPECT_EQ(model.charged_link(other), other);
}

// Children are added under "var" and "home" alternately, so a parent need not be the directory
// added last, as it would be in a nested export. The id returned by add is what ties a child to
// its parent.
TEST(ModelBuilder, AWalkAddsInAnyOrderWithParentReferences) {
  ModelBuilder builder;
  EntryInfo top;
  top.name = "/";
  top.kind = EntryKind::directory;
  const NodeId root = builder.add_top(top);
  EntryInfo dir = top;
  dir.name = "home";
  const NodeId home = builder.add(root, dir, true);
  dir.name = "var";
  const NodeId var = builder.add(root, dir, true);
  builder.mark_scan_root(home);
  builder.set_device_mount(7, "/home");
  EntryInfo file;
  file.dev = 7;
  file.name = "x";
  file.dsize = 100;
  file.asize = 50;
  builder.add(var, file, true);
  file.name = "y";
  builder.add(home, file, true);
  file.name = "z";
  // The last argument says whether the entry is charged to its ancestors. With false, "z" is still
  // listed and can be found by path, but "var" keeps 1 file and the root stays at 100 + 100 = 200.
  builder.add(var, file, false);
  Result<TreeModel> model = builder.finish();
  ASSERT_TRUE(model);
  EXPECT_EQ(model->node(root).physical, 200u);
  EXPECT_EQ(model->node(home).physical, 100u);
  EXPECT_EQ(model->node(var).files, 1u);
  EXPECT_EQ(model->path(find_node(*model, "/var/z")), "/var/z");
  EXPECT_EQ(model->device_mount(find_node(*model, "/home/y")), "/home");
  // The scan root is a marked directory at or above the node. "var" lies beside the marked "home"
  // and the top is not marked, so the answer there is kNoNode.
  EXPECT_EQ(model->scan_root_of(find_node(*model, "/home/y")), home);
  EXPECT_EQ(model->scan_root_of(var), kNoNode);
}

// Files whose devices change at every entry, device 0 among them, keep
// their own device's number and mount, and one inode number is a file of
// its own on each device: charged once there, whatever came between.
TEST(ModelBuilder, EveryDeviceKeepsItsNumberMountAndFilesWhenDevicesInterleave) {
  std::string text = R"([1,2,{},[{"name":"/d","dev":0})";
  constexpr int kDevices = 300;
  for (int round = 0; round < 2; ++round) {
    for (int d = 0; d < kDevices; ++d) {
      // 7 and 300 have no common factor, so each round visits every device number once, in the
      // order 0, 7, 14 and so on; d = 43 gives 301 % 300 = 1.
      const int dev = (d * 7) % kDevices;  // not in ascending order
      text += ",{\"name\":\"r" + std::to_string(round) + "d" + std::to_string(dev) +
              "\",\"asize\":1,\"dsize\":512,\"ino\":42,\"dev\":" + std::to_string(dev) + "}";
    }
  }
  text += "]]";
  ModelBuilder builder;
  ModelSink sink(builder);
  // One mount is named before any entry of its device has been read and the other after all of
  // them, so the order of naming and adding must not matter. Devices without a named mount give an
  // empty string.
  builder.set_device_mount(299, "/last");
  ASSERT_TRUE(read_export_text(text, sink));
  builder.set_device_mount(0, "/first");
  Result<TreeModel> model = builder.finish();
  ASSERT_TRUE(model);
  EXPECT_EQ(model->node(model->top()).files, std::uint32_t{kDevices});
  for (int round = 0; round < 2; ++round) {
    for (int dev = 0; dev < kDevices; ++dev) {
      const std::string path = "/d/r" + std::to_string(round) + "d" + std::to_string(dev);
      const NodeId id = find_node(*model, path);
      ASSERT_NE(id, kNoNode) << path;
      EXPECT_EQ(model->device_number(id), static_cast<std::uint64_t>(dev)) << path;
      // These entries carry no hard link mark, only a repeated inode number, and still the name
      // from the second round is the one not charged.
      EXPECT_EQ(model->node(id).is(kNodeCountedElsewhere), round == 1) << path;
      EXPECT_EQ(model->device_mount(id), dev == 0 ? "/first" : dev == 299 ? "/last" : "") << path;
    }
  }
}

TEST(ModelBuilder, RefusesWhatItCannotHold) {
  ModelBuilder builder;
  EntryInfo top;
  top.name = "/t";
  top.kind = EntryKind::directory;
  const NodeId root = builder.add_top(top);
  // One byte over the limit of 65535. The refusal shows at once as kNoNode from add, and again as
  // the error from finish, so a caller that ignores the returned id still learns of it.
  const std::string long_name(65536, 'x');
  EntryInfo file;
  file.name = long_name;
  EXPECT_EQ(builder.add(root, file, true), kNoNode);
  Result<TreeModel> model = builder.finish();
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().message, "a name is longer than 65535 bytes");

  ModelBuilder misuse;
  // The top has the default kind here, not directory, and an entry is then added below it; finish
  // must fail rather than give a model.
  const NodeId lone = misuse.add_top(EntryInfo{});
  misuse.add(lone, EntryInfo{}, true);
  EXPECT_FALSE(misuse.finish());
}

// Sizes add up without wrapping.
TEST(ModelBuilder, TotalsSaturate) {
  // The first file already holds the largest 64-bit value, 2^64 - 1, so adding 1 for the second
  // would wrap to 0. Both totals must stay at the maximum.
  const TreeModel model = model_of(
      R"([1,2,{},[{"name":"/t"},{"name":"a","asize":18446744073709551615,"dsize":18446744073709551615},{"name":"b","asize":1,"dsize":1}]])");
  EXPECT_EQ(model.node(model.top()).physical, UINT64_MAX);
  EXPECT_EQ(model.node(model.top()).logical, UINT64_MAX);
}

// Entries left out of the walk, of every kind, as files (an `ncdu --exclude`
// export lists them so) and as directories: listed, never counted.
TEST(ModelBuilder, ExcludedEntriesOfEveryKindNeverCountAsFiles) {
  const TreeModel model = model_of(R"([1,2,{},[{"name":"/r"},
{"name":"kept","asize":10,"dsize":4096,"ino":1},
{"name":"by-pattern","asize":10,"dsize":4096,"ino":2,"excluded":"pattern"},
{"name":"other-fs","asize":10,"dsize":4096,"excluded":"othfs"},
{"name":"kernel","asize":10,"dsize":4096,"excluded":"kernfs"},
{"name":"firm","asize":10,"dsize":4096,"excluded":"frmlink"},
{"name":"unknown","asize":10,"dsize":4096,"excluded":"somereason"},
[{"name":"dir-pattern","excluded":"pattern"}],
[{"name":"proc","excluded":"kernfs"}],
[{"name":"d"},{"name":"again","asize":10,"dsize":4096,"ino":2}]]])");
  // Only "kept" and "again" count: 2 files and 2 * 4096 = 8192 bytes.
  EXPECT_EQ(model.node(model.top()).files, 2u);
  EXPECT_EQ(model.node(model.top()).physical, 8192u);
  for (const std::string_view name :
       {"by-pattern", "other-fs", "kernel", "firm", "unknown", "dir-pattern", "proc"}) {
    const Node& node = model.node(find_node(model, "/r/" + std::string(name)));
    EXPECT_FALSE(node.is(kNodeRegular)) << name;
    EXPECT_TRUE(node.is(kNodeExcluded) || node.is(kNodeOtherFilesystem)) << name;
  }
  // The excluded name does not take the charge from the file's real name.
  const Node& again = model.node(find_node(model, "/r/d/again"));
  // "by-pattern" comes earlier with the same inode 2. Had it claimed the charge, "again" would be
  // marked as counted elsewhere and /r/d would have 0 files.
  EXPECT_FALSE(again.is(kNodeCountedElsewhere));
  EXPECT_EQ(model.node(find_node(model, "/r/d")).files, 1u);
}

// A directory that could not be read, three levels down, marks every
// ancestor; the counts below each node are told.
TEST(ModelBuilder, UnreadableDirectoriesMarkEveryAncestor) {
  const TreeModel model = model_of(R"([1,2,{},[{"name":"/r"},
[{"name":"a"},[{"name":"b"},[{"name":"c","read_error":true}],[{"name":"c2","read_error":true}]],
 [{"name":"fine"},{"name":"f","asize":1,"dsize":1}]],
[{"name":"locked","read_error":true}],
[{"name":"clean"},[{"name":"deep"}]],
{"name":"unstatted","read_error":true}]])");
  // The mark speaks only of what lies below a node, while the count includes the node itself:
  // /r/a/b/c is unmarked but counts 1. /r counts 3, for "c", "c2" and "locked"; "unstatted" also
  // has a read error but is not a directory, so it is left out.
  const struct {
    std::string_view path;
    bool marked;
    std::uint64_t unreadable;
  } cases[] = {
      {"/r", true, 3},        {"/r/a", true, 2},           {"/r/a/b", true, 2},
      {"/r/a/b/c", false, 1}, {"/r/a/fine", false, 0},     {"/r/locked", false, 1},
      {"/r/clean", false, 0}, {"/r/clean/deep", false, 0},
  };
  for (const auto& c : cases) {
    const NodeId id = find_node(model, c.path);
    ASSERT_NE(id, kNoNode) << c.path;
    EXPECT_EQ(model.node(id).has(kMarkUnreadableBelow), c.marked) << c.path;
    EXPECT_EQ(model.unreadable_directories(id), c.unreadable) << c.path;
  }
}

}  // namespace
}  // namespace koru
