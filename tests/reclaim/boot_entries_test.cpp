#include "reclaim/boot_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_tree.h"

namespace koru {
namespace {

// An entry counts only if its options line has an argument that starts with ostree=, so
// notostree=/a and a bare ostree= line give nothing. A missing version gives an empty string and
// the entry is kept.
TEST(ParseBootEntry, TakesTheVersionAndTheLastOstreeArgument) {
  const struct {
    std::string text;
    std::optional<BootEntry> expected;
  } cases[] = {
      {"title Zenlar 25 (ostree:0)\nversion 3\n"
       "options init=/x ostree=/ostree/boot.1/zenlar/abc/0 quiet\nlinux /v\n",
       BootEntry{"f", "3", "/ostree/boot.1/zenlar/abc/0"}},
      {"version 2\r\noptions\tostree=/a  ostree=/b\r\n", BootEntry{"f", "2", "/b"}},
      {"  version   10  \noptions ostree=/a\n", BootEntry{"f", "10", "/a"}},
      {"options ostree=/a", BootEntry{"f", "", "/a"}},
      {"version 1\noptions root=/dev/sda notostree=/a\n", std::nullopt},
      {"version 1\nostree=/a\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_boot_entry("f", text), expected) << text;
  }
}

// Text such as "beta" sorts above the numbers and an empty version comes last. The two entries
// with version 010 are given as b.conf, a.conf and must come out by file name.
TEST(SortBootEntries, HighestVersionFirstAsNumbers) {
  std::vector<BootEntry> entries = {
      {"ostree-9-z.conf", "9", "/9"},     {"ostree-10-z.conf", "10", "/10"},
      {"b.conf", "010", "/010b"},         {"a.conf", "010", "/010a"},
      {"ostree-x.conf", "beta", "/beta"}, {"ostree-y.conf", "", "/none"}};
  sort_boot_entries(entries);
  std::vector<std::string> order;
  for (const BootEntry& entry : entries) {
    order.push_back(entry.ostree_argument);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"/beta", "/010a", "/010b", "/10", "/9", "/none"}));
}

// The rollback is the entry just after the booted one: with three entries and index 1 booted it is
// 2, and with the last one booted there is none. An unknown or unmatched booted index gives index
// 1, if the menu has it.
TEST(BootRoles, RollbackFollowsTheBootedEntry) {
  const struct {
    std::size_t count;
    std::optional<std::size_t> booted;
    std::optional<std::size_t> next_boot;
    std::optional<std::size_t> rollback;
  } cases[] = {
      {0, std::nullopt, std::nullopt, std::nullopt},
      {1, std::nullopt, 0, std::nullopt},
      {1, 0, 0, std::nullopt},
      {2, 0, 0, 1},
      {2, std::nullopt, 0, 1},
      {3, 1, 0, 2},  // a new deployment staged above the booted one
      {2, 1, 0, std::nullopt},
      {3, 7, 0, 1},  // booted from no entry of the menu
  };
  for (const auto& [count, booted, next_boot, rollback] : cases) {
    const BootRoles roles = boot_roles(count, booted);
    // The 99 only stands for "no booted entry" in a failure message.
    EXPECT_EQ(roles.next_boot, next_boot) << count << " " << booted.value_or(99);
    EXPECT_EQ(roles.rollback, rollback) << count << " " << booted.value_or(99);
  }
}

TEST(ReadBootEntries, FirstDirectoryWithOstreeEntriesInMenuOrder) {
  testing::TempTree t;
  t.file("empty/loader/entries/other.conf", "version 5\noptions ostree=/x\n");
  t.file("real/ostree-1-z.conf", "version 1\noptions ostree=/one\n");
  t.file("real/ostree-2-z.conf", "version 2\noptions ostree=/two\n");
  t.file("real/ostree-3-z.conf", "version 3\noptions root=/dev/x\n");
  t.file("real/ostree-4-z.confx", "version 4\noptions ostree=/four\n");
  t.link("real/ostree-5-z.conf", t.path("real/ostree-2-z.conf"));
  t.file("later/ostree-1-z.conf", "version 1\noptions ostree=/later\n");
  const BootMenu menu = read_boot_entries(
      {t.path("missing"), t.path("empty/loader/entries"), t.path("real"), t.path("later")});
  ASSERT_EQ(menu.entries.size(), 2u);
  EXPECT_EQ(menu.entries[0], (BootEntry{"ostree-2-z.conf", "2", "/two"}));
  EXPECT_EQ(menu.entries[1], (BootEntry{"ostree-1-z.conf", "1", "/one"}));
  EXPECT_EQ(menu.directory, t.path("real"));
  // Neither is left out silently.
  EXPECT_EQ(menu.ignored, (std::vector<IgnoredBootEntry>{
                              {t.path("real/ostree-3-z.conf"), false, "it has no ostree= argument"},
                              {t.path("real/ostree-5-z.conf"), true, "not a regular file"}}));
  EXPECT_TRUE(read_boot_entries({t.path("missing")}).entries.empty());
}

// Where an entry file should be, anything but a small regular file: a FIFO
// nobody writes (which would block an open without O_NONBLOCK forever), one
// with a writer that never writes, a directory, a file past the limit. Each
// is named as not read, and a directory holding only such files is still the
// menu's: the next directory is not read in its place.
TEST(ReadBootEntries, OnlySmallRegularFilesAreRead) {
  testing::TempTree t;
  t.dir("entries");
  ASSERT_EQ(::mkfifo(t.path("entries/ostree-9-zenlar.conf").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(t.path("entries/ostree-8-zenlar.conf").c_str(), 0600), 0);
  t.dir("entries/ostree-7-zenlar.conf");
  const std::string entry = "version 6\noptions ostree=/six\n";
  t.file("entries/ostree-6-zenlar.conf", entry + std::string(kMaxBootEntryBytes, ' '));
  t.file("entries/ostree-5-zenlar.conf", entry.substr(0, entry.size() - 1) +
                                             std::string(kMaxBootEntryBytes - entry.size(), ' ') +
                                             "\n");
  t.file("later/ostree-1-zenlar.conf", "version 1\noptions ostree=/one\n");
  // A writer that holds the FIFO open and writes nothing: a blocking read
  // would wait for it forever.
  const int writer = ::open(t.path("entries/ostree-8-zenlar.conf").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ::alarm(20);  // a hang ends the test instead of the suite
  const BootMenu menu = read_boot_entries({t.path("entries"), t.path("later")});
  ::alarm(0);
  ::close(writer);
  ASSERT_EQ(menu.entries.size(), 1u);
  EXPECT_EQ(menu.entries[0], (BootEntry{"ostree-5-zenlar.conf", "6", "/six"}))
      << "an entry of exactly the limit is read";
  const std::string too_large = "larger than " + std::to_string(kMaxBootEntryBytes) + " bytes";
  EXPECT_EQ(menu.ignored, (std::vector<IgnoredBootEntry>{
                              {t.path("entries/ostree-6-zenlar.conf"), true, too_large},
                              {t.path("entries/ostree-7-zenlar.conf"), true, "not a regular file"},
                              {t.path("entries/ostree-8-zenlar.conf"), true, "not a regular file"},
                              {t.path("entries/ostree-9-zenlar.conf"), true, "not a regular file"},
                          }));
}

}  // namespace
}  // namespace koru
