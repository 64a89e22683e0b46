/*
 * Checks the advice built from a scan result: which places are offered, at what level, with how
 * many bytes and under which rule's pattern. Small helpers put together directory trees by hand,
 * and build_advice turns the resulting document into items. The tests go from the pattern matcher
 * alone, through the rules for known places, file sizes and ages, to the places that come from the
 * gap explanation, and end with a result that has no tree.
 */
#include "report/advice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace koru {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// 2026-03-02T10:15:30+08:00 in Unix seconds.
constexpr std::int64_t kScanned = 1772417730;
constexpr std::int64_t kWeek = 7 * 24 * 60 * 60;

// bytes fills both size fields and is not added up from the children, so a test states each total
// itself: Downloads below says 700 MiB though its files come to more. The default mtime is the
// moment of the scan, an age of zero, so an entry is stale only when a test says so.
TreeDir dir(std::string name, std::uint64_t bytes, std::vector<TreeDir> dirs = {},
            std::vector<TreeFile> files = {}, std::optional<std::int64_t> mtime = kScanned) {
  return TreeDir{std::move(name), bytes, bytes, 1, std::move(dirs), std::move(files), mtime};
}

TreeFile file(std::string name, std::uint64_t bytes, std::optional<std::int64_t> mtime = kScanned) {
  return TreeFile{std::move(name), bytes, bytes, mtime};
}

// The timestamp is kScanned in text form; ages are reckoned from it, so the two must change
// together.
ScanResult document(std::vector<TreeDir> roots) {
  ScanResult result;
  result.timestamp = "2026-03-02T10:15:30+08:00";
  result.tree = std::move(roots);
  return result;
}

struct Expected {
  std::string place;
  AdviceLevel level;
  std::uint64_t bytes;
  std::string_view pattern;  // of the rule that took it
};

// Items are compared by position, so the order is part of what is checked. The size is asserted
// first because the loop indexes both lists with one counter.
void expect_advice(const ScanResult& result, const std::vector<Expected>& expected) {
  const std::vector<AdviceItem> items = build_advice(result);
  ASSERT_EQ(items.size(), expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(expected[i].place);
    EXPECT_EQ(items[i].place, expected[i].place);
    EXPECT_EQ(items[i].level, expected[i].level);
    EXPECT_EQ(items[i].bytes, expected[i].bytes);
    ASSERT_NE(items[i].rule, nullptr);
    EXPECT_EQ(items[i].rule->pattern, expected[i].pattern);
  }
}

TEST(AdviceRules, PatternsMatchWholeComponents) {
  const struct {
    std::string_view pattern;
    std::string_view path;
    bool matches;
    bool contains;
  } cases[] = {
      {"/home/*/.cache/*", "/home/li/.cache/firefox", true, false},
      {"/home/*/.cache/*", "/home/li/.cache/firefox/x", false, true},
      {"/home/*/.cache/*", "/home/li/.cache", false, false},
      {"/home/*/.cache/*", "/home/li/.cachex/a", false, false},
      {"/home/*/.cache/*", "/home//.cache/a", false, false},
      {"/var/tmp", "/var/tmp", true, false},
      {"/var/tmp", "/var/tmpfoo", false, false},
      {"/var/tmp", "/var/tmp/a", false, true},
      {"/tmp", "/", false, false},
      {"/home", "relative/home", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(advice_pattern_matches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
    EXPECT_EQ(advice_pattern_contains(c.pattern, c.path), c.contains) << c.pattern << " " << c.path;
  }
}

// Every kind of place, each once, safe first, then largest first.
TEST(Advice, EachKindOfPlaceIsAdvisedOnceWithItsBytes) {
  // Several entries are here to be left out: photo.jpg is large enough but its suffix earns no
  // advice, small.zip is one byte short of 100 MiB, and cache2.db, win.qcow2 and checkout lie
  // inside places already advised. The thumbnails directory fits two patterns, and the more
  // specific one is expected to take it.
  const ScanResult result = document({
      dir("/home", 9000 * kMiB,
          {dir("li", 8990 * kMiB,
               {dir(".cache", 1100 * kMiB,
                    {dir("firefox", 1000 * kMiB, {}, {file("cache2.db", 900 * kMiB)}),
                     dir("thumbnails", 50 * kMiB)}),
                dir(".local", 3300 * kMiB,
                    {dir("share", 3300 * kMiB,
                         {dir("gnome-boxes", 3072 * kMiB, {}, {file("win.qcow2", 3072 * kMiB)}),
                          dir("Trash", 200 * kMiB), dir("containers", 20 * kMiB)})}),
                dir("Downloads", 700 * kMiB, {},
                    {file("debian.iso", 620 * kMiB), file("photo.jpg", 200 * kMiB),
                     file("backup.TAR.GZ", 100 * kMiB), file("small.zip", 100 * kMiB - 1)})})}),
      dir("/var", 4000 * kMiB,
          {dir("log", 300 * kMiB, {dir("journal", 300 * kMiB)}),
           dir("lib", 600 * kMiB,
               {dir("containers", 400 * kMiB),
                dir("libvirt", 150 * kMiB, {dir("images", 150 * kMiB)}),
                dir("systemd", 50 * kMiB, {dir("coredump", 50 * kMiB)})})}),
      dir("/persistent/ostree/data", 4096 * kMiB,
          {dir(std::string(64, 'a') + ".0", 4000 * kMiB, {dir("checkout", 3900 * kMiB)})}),
  });
  expect_advice(
      result,
      {
          {"/home/li/.cache/firefox", AdviceLevel::safe, 1000 * kMiB, "/home/*/.cache/*"},
          {"/var/log/journal", AdviceLevel::safe, 300 * kMiB, "/var/log/journal"},
          {"/home/li/.local/share/Trash", AdviceLevel::safe, 200 * kMiB,
           "/home/*/.local/share/Trash"},
          {"/home/li/.cache/thumbnails", AdviceLevel::safe, 50 * kMiB, "/home/*/.cache/thumbnails"},
          {"/persistent/ostree/data/" + std::string(64, 'a') + ".0", AdviceLevel::confirm,
           4000 * kMiB, "/persistent/ostree/data/*"},
          {"/home/li/.local/share/gnome-boxes", AdviceLevel::confirm, 3072 * kMiB,
           "/home/*/.local/share/gnome-boxes"},
          {"/home/li/Downloads/debian.iso", AdviceLevel::confirm, 620 * kMiB, "/home"},
          {"/var/lib/containers", AdviceLevel::confirm, 400 * kMiB, "/var/lib/containers"},
          {"/var/lib/libvirt/images", AdviceLevel::confirm, 150 * kMiB, "/var/lib/libvirt/images"},
          // The size rule holds at exactly its bound, the suffix in any case.
          {"/home/li/Downloads/backup.TAR.GZ", AdviceLevel::confirm, 100 * kMiB, "/home"},
          {"/var/lib/systemd/coredump", AdviceLevel::confirm, 50 * kMiB,
           "/var/lib/systemd/coredump"},
          {"/home/li/.local/share/containers", AdviceLevel::confirm, 20 * kMiB,
           "/home/*/.local/share/containers"},
      });
}

// Entries of /var/tmp and /tmp are advised only once untouched for more
// than a week before the scan; without a time they are not.
TEST(Advice, TemporaryFilesAreAdvisedOnlyPastAWeek) {
  // An age of kWeek plus one second is advised and kWeek itself is not, while new.tar has the time
  // of the scan. The directories /var/tmp and /tmp are not offered, just entries in them.
  const ScanResult result = document({
      dir("/var/tmp", 100 * kMiB,
          {dir("week-and-a-second", 10 * kMiB, {}, {}, kScanned - kWeek - 1),
           dir("exactly-a-week", 11 * kMiB, {}, {}, kScanned - kWeek),
           dir("no-time", 12 * kMiB, {}, {}, std::nullopt)},
          {file("old.tar", 20 * kMiB, kScanned - 30 * 86400), file("new.tar", 21 * kMiB)}),
      dir("/tmp", 10 * kMiB, {dir("stale", 9 * kMiB, {}, {}, kScanned - kWeek - 1)}),
  });
  expect_advice(result,
                {
                    {"/var/tmp/old.tar", AdviceLevel::confirm, 20 * kMiB, "/var/tmp"},
                    {"/var/tmp/week-and-a-second", AdviceLevel::confirm, 10 * kMiB, "/var/tmp"},
                    {"/tmp/stale", AdviceLevel::confirm, 9 * kMiB, "/tmp"},
                });
  EXPECT_EQ(build_advice(result)[0].age_days, 30);
  // Days are whole and rounded down: 604801 seconds is one second over seven days and gives 7.
  EXPECT_EQ(build_advice(result)[1].age_days, 7);

  // A document whose time cannot be read gives no ages and no stale files.
  ScanResult undated = result;
  undated.timestamp = "yesterday";
  EXPECT_TRUE(build_advice(undated).empty());
}

// A file whose charge lies at another of its names is not in the tree at
// this one, so the place frees only what is charged there, and a place
// charged nothing is not offered at all.
TEST(Advice, PlacesThatFreeNothingAreLeftOut) {
  // linked and debian-again.iso lie where a rule's pattern reaches but have 0 bytes, so of the
  // three candidates only debian.iso remains.
  const ScanResult result = document({
      dir("/home", 700 * kMiB,
          {dir("li", 700 * kMiB,
               {dir(".cache", 0, {dir("linked", 0, {}, {}, std::nullopt)}),
                dir("Downloads", 620 * kMiB, {}, {file("debian.iso", 620 * kMiB)}),
                dir("Backup", 0, {}, {file("debian-again.iso", 0)})})}),
  });
  expect_advice(result,
                {{"/home/li/Downloads/debian.iso", AdviceLevel::confirm, 620 * kMiB, "/home"}});
}

// The gap's places: objects outside the roots, files under a mount point,
// deleted files still held.
TEST(Advice, TheGapsPlacesAreAdvised) {
  // The same path appears twice with different sizes, 10 MiB of objects in the tree and 480 MiB
  // outside the roots, so the bytes of the item show which one was advised.
  ScanResult result =
      document({dir("/sysroot/ostree/repo", 10 * kMiB, {dir("objects", 10 * kMiB)})});
  GapExplained gap;
  gap.mount = "/";
  gap.outside_places = {dir("/sysroot/ostree/repo", 500 * kMiB, {dir("objects", 480 * kMiB)})};
  // The second mount point hides no bytes and must give no item, which is why three items and not
  // four are expected.
  gap.hidden_places = {{"/mnt/data", 300 * kMiB, 300 * kMiB, 3}, {"/mnt/empty", 0, 0, 0}};
  gap.deleted_files = {{"/var/log/old.log", 200 * kMiB, 200 * kMiB, {{41, "rsyslogd", 0}}}};
  result.gap_explained = std::vector<GapExplained>{gap};
  const std::vector<AdviceItem> items = build_advice(result);
  ASSERT_EQ(items.size(), 3u);
  // Inside the roots the repository holds objects deployments use: not advised there.
  EXPECT_EQ(items[0].place, "/sysroot/ostree/repo/objects");
  EXPECT_EQ(items[0].level, AdviceLevel::safe);
  EXPECT_EQ(items[0].bytes, 480 * kMiB);
  EXPECT_EQ(items[1].kind, AdviceKind::hidden_files);
  EXPECT_EQ(items[1].place, "/mnt/data");
  EXPECT_EQ(items[1].bytes, 300 * kMiB);
  EXPECT_EQ(items[2].kind, AdviceKind::deleted_open);
  // The space of a deleted file comes back only when its last holder lets go, so the item carries
  // the process name and pid.
  EXPECT_EQ(items[2].holder, "rsyslogd");
  EXPECT_EQ(items[2].holder_pid, 41);
  EXPECT_EQ(items[2].level, AdviceLevel::confirm);
}

// The timestamp is valid, so an unreadable time cannot be what leaves the advice empty.
TEST(Advice, NoTreeNoAdvice) {
  ScanResult result;
  result.timestamp = "2026-03-02T10:15:30+08:00";
  EXPECT_TRUE(build_advice(result).empty());
}

}  // namespace
}  // namespace koru
