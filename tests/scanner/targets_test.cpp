/*
 * Checks how select_targets turns a mount table into the list of partitions to report. Entries are
 * normalized and filtered, repeated and mirrored mounts are folded, and the survivors are then
 * asked for their figures through a function passed in by the caller. The tests pass a fake for
 * that function, so they control sizes and failures and can see which paths were queried and in
 * what order. The result holds the sorted partitions and alias records for folded mirrors; it is
 * an error if no partition is left.
 */
#include "scanner/targets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace koru {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The ceiling at which size calculations stop instead of wrapping round.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

const std::vector<std::string> kRoots = {"/persistent/ostree/data", "/var/lib/quillfen", "/home"};

// The argument order differs from the field order of MountEntry, where root and dev_id come before
// the file system type. Two mounts below the roots that both use the defaults would count as
// mirrors of one another, so tests that want both kept give them different device ids.
MountEntry mount(std::string mount_point, std::string fstype = "ext4", std::string dev_id = "8:2",
                 std::string source = "/dev/sda2", std::string root = "/") {
  return MountEntry{std::move(mount_point), std::move(root), std::move(dev_id), std::move(fstype),
                    std::move(source)};
}

// A statvfs stand-in: every mount has the default figures unless listed, and
// the listed mounts mapped to nullopt fail. Records each mount it was asked for.
struct FakeStatvfs {
  std::map<std::string, std::optional<FsFigures>> figures;
  std::vector<std::string> calls;

  // The returned function keeps a pointer to this object, so the fake must outlive it and must not
  // be moved while it is in use.
  StatvfsFunction function() {
    return [this](const std::string& mount) -> std::optional<FsFigures> {
      // Recorded before the lookup, so a mount whose figures fail is listed as well.
      calls.push_back(mount);
      const auto found = figures.find(mount);
      // A listed nullopt has to be returned as a failure, which is why this tests for the key and
      // not for a value.
      if (found != figures.end()) {
        return found->second;
      }
      return FsFigures{.frsize = 4096, .blocks = 100, .bfree = 40, .bavail = 30};
    };
  }
};

std::vector<std::string> mounts_of(const TargetSelection& selection) {
  std::vector<std::string> mounts;
  for (const PartitionUsage& partition : selection.partitions) {
    mounts.push_back(partition.mount);
  }
  return mounts;
}

TEST(SelectTargets, FillsTheRecordFromTheLineAndFigures) {
  FakeStatvfs fake;
  const auto result =
      select_targets({mount("/", "ext4", "8:2", "/dev/sda2")}, kRoots, fake.function());
  ASSERT_TRUE(result.ok());
  // With the default figures, total is 4096 * 100 = 409600, used is 4096 * (100 - 40) = 245760 and
  // available is 4096 * 30 = 122880. Used and available do not add up to the total, because bavail
  // is smaller than bfree.
  EXPECT_THAT(result->partitions, ElementsAre(PartitionUsage{.mount = "/",
                                                             .device = "/dev/sda2",
                                                             .fstype = "ext4",
                                                             .total = 409600,
                                                             .used = 245760,
                                                             .available = 122880,
                                                             .dev_id = "8:2",
                                                             .root = "/",
                                                             .scoped = false}));
  EXPECT_THAT(result->mount_aliases, IsEmpty());
}

TEST(SelectTargets, ChoosesFixedMountsAndMountsBelowRoots) {
  FakeStatvfs fake;
  // A mount qualifies if its path is one of the fixed ones, whatever its type, or if it lies
  // within a root and is not a pseudo file system. Here tmpfs and proc count as pseudo, while
  // squashfs and overlay do not. The path /persistent/ostree/database only shares leading text
  // with a root and is not below it.
  const std::vector<MountEntry> table = {
      mount("/", "tmpfs", "0:20", "tmpfs"),      // fixed: pseudo allowed
      mount("/home", "tmpfs", "0:21", "tmpfs"),  // fixed: pseudo allowed
      mount("/tmp", "tmpfs", "0:22", "tmpfs"),   // pseudo, not below a root
      mount("/proc", "proc", "0:5", "proc"),     // pseudo
      mount("/var/lib/quillfen/app/1", "squashfs", "7:1", "/dev/loop1"),  // below a root
      mount("/var/lib/quillfen/run", "tmpfs", "0:30", "tmpfs"),           // pseudo below a root
      mount("/opt/app", "squashfs", "7:2", "/dev/loop2"),                 // outside every root
      mount("/persistent/ostree/data/x", "overlay", "0:40", "overlay"),
      mount("/persistent/ostree/database", "ext4", "8:9", "/dev/sdb"),
      mount("//boot/efi/", "vfat", "8:1", "/dev/sda1"),  // normalized to a fixed one
  };
  const auto result = select_targets(table, kRoots, fake.function());
  ASSERT_TRUE(result.ok());
  EXPECT_THAT(mounts_of(*result), ElementsAre("/", "/boot/efi", "/home", "/var/lib/quillfen/app/1",
                                              "/persistent/ostree/data/x"));
  // The queries follow the table's order, with /boot/efi last, while the result above is sorted.
  // Mounts that did not qualify are not queried at all.
  EXPECT_THAT(fake.calls, ElementsAre("/", "/home", "/var/lib/quillfen/app/1",
                                      "/persistent/ostree/data/x", "/boot/efi"));
}

TEST(SelectTargets, MountsBelowAnyOfManyRoots) {
  std::vector<std::string> roots;
  for (int i = 0; i < 2000; ++i) {
    roots.push_back("/persistent/r" + std::to_string(i));
  }
  roots.emplace_back("/srv/a/b");
  // Containment goes by whole path components: r50x is not within r50, and /srv/a/bc is not within
  // /srv/a/b. A mount equal to a root counts as within it, but one above a root does not.
  const std::vector<MountEntry> table = {
      mount("/persistent/r1999", "ext4", "8:10"),     // a root itself
      mount("/persistent/r500/x/y", "ext4", "8:11"),  // deep below a root
      mount("/persistent/r2000", "ext4", "8:12"),     // no such root
      mount("/persistent/r50x", "ext4", "8:13"),      // shares a text prefix only
      mount("/persistent", "ext4", "8:14"),           // fixed
      mount("/srv/a", "ext4", "8:15"),                // above a root
      mount("/srv/a/b/c", "ext4", "8:16"),            // below one
      mount("/srv/a/bc", "ext4", "8:17"),             // beside one
      mount("/persistent/r7/run", "tmpfs", "0:30"),   // pseudo
  };
  FakeStatvfs fake;
  auto result = select_targets(table, roots, fake.function());
  ASSERT_TRUE(result.ok());
  EXPECT_THAT(mounts_of(*result), ElementsAre("/persistent", "/srv/a/b/c", "/persistent/r1999",
                                              "/persistent/r500/x/y"));

  // Every mount point is within "/".
  result = select_targets(table, {"/"}, fake.function());
  ASSERT_TRUE(result.ok());
  // Eight of the nine lines remain, because the tmpfs mount is still refused even though it is
  // below the root.
  EXPECT_EQ(result->partitions.size(), 8u);
}

TEST(SelectTargets, FirstQualifyingLineForAMountPointWins) {
  FakeStatvfs fake;
  // Paths are normalized before they are compared, so /boot/ repeats /boot and is dropped. A line
  // has to qualify first to claim its path; otherwise the proc line would hide the ext4 mount on
  // /home/x.
  const std::vector<MountEntry> table = {
      mount("/boot", "ext4", "8:1", "/dev/sda1"),
      mount("/boot/", "vfat", "8:5", "/dev/sda5"),
      mount("/home/x", "proc", "0:5", "proc"),  // does not qualify, so does not claim /home/x
      mount("/home/x", "ext4", "8:6", "/dev/sda6"),
  };
  const auto result = select_targets(table, kRoots, fake.function());
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->partitions.size(), 2u);
  EXPECT_EQ(result->partitions[0].device, "/dev/sda1");
  EXPECT_EQ(result->partitions[1].device, "/dev/sda6");
  EXPECT_THAT(result->mount_aliases, IsEmpty());
}

TEST(SelectTargets, MirrorMountsKeepTheShorterText) {
  FakeStatvfs fake;
  // One file system bind-mounted three times with root /data, a fourth mount
  // of another sub-tree, and a fixed mount point of the same key.
  const std::vector<MountEntry> table = {
      mount("/home/alice/share", "ext4", "8:3", "/dev/sdc", "/data"),
      mount("/home/bob/s", "ext4", "8:3", "/dev/sdc", "/data"),
      mount("/home/carol/share2", "ext4", "8:3", "/dev/sdc", "/data"),
      mount("/home/dave/same", "ext4", "8:3", "/dev/sdc", "/other"),
      mount("/home/ab/zz", "ext4", "8:3", "/dev/sdc", "//data/"),
      mount("/home", "ext4", "8:3", "/dev/sdc", "/data"),
  };
  const auto result = select_targets(table, kRoots, fake.function());
  ASSERT_TRUE(result.ok());
  // Normalizing turns //data/ into /data, so /home/ab/zz joins the mirrors. It ties with
  // /home/bob/s at 11 characters and wins by byte order. The fixed mount /home stays although its
  // device and root match theirs, and /home/dave/same stays because it shows another root.
  EXPECT_THAT(mounts_of(*result), ElementsAre("/home", "/home/ab/zz", "/home/dave/same"));
  // Records are made as each line is met and are not rewritten later. /home/bob/s first displaces
  // alice's mount, then beats carol's, and finally loses to /home/ab/zz, so the first two records
  // name a mount that is itself an alias in the third.
  EXPECT_THAT(result->mount_aliases,
              ElementsAre(AliasRecord{"/home/bob/s", "/home/alice/share", "same-mirror-mount"},
                          AliasRecord{"/home/bob/s", "/home/carol/share2", "same-mirror-mount"},
                          AliasRecord{"/home/ab/zz", "/home/bob/s", "same-mirror-mount"}));
  // The survivor takes the first mirror's place, so only it is asked for figures.
  EXPECT_THAT(fake.calls, ElementsAre("/home/ab/zz", "/home/dave/same", "/home"));
}

// A mount is scoped if it shows a sub-tree and another line of the table shows the root of the
// same file system. /home/share matches the /srv line in both device id and source. /home/lone has
// no such line, and /home/other has the same id but a different source, so neither is scoped. The
// flag matters later, as a device with only scoped mounts is given no unattributed gap.
TEST(SelectTargets, MarksSubTreeMountsOfWholeFileSystemsScoped) {
  FakeStatvfs fake;
  const std::vector<MountEntry> table = {
      mount("/", "ext4", "8:2", "/dev/sda2", "/"),
      mount("/srv", "xfs", "8:4", "/dev/sdd", "//"),  // outside the roots, still whole
      mount("/home/share", "xfs", "8:4", "/dev/sdd", "/srv/share/"),
      mount("/home/lone", "xfs", "8:7", "/dev/sdg", "/srv/share"),
      mount("/home/other", "xfs", "8:4", "/dev/other", "/srv/share"),
      mount("/home/whole", "xfs", "8:4", "/dev/sdd", "/"),
  };
  const auto result = select_targets(table, kRoots, fake.function());
  ASSERT_TRUE(result.ok());
  std::vector<std::tuple<std::string, std::string, bool>> seen;
  for (const PartitionUsage& partition : result->partitions) {
    seen.emplace_back(partition.mount, partition.root, partition.scoped);
  }
  EXPECT_THAT(
      seen, ElementsAre(std::tuple{"/", "/", false}, std::tuple{"/home/lone", "/srv/share", false},
                        std::tuple{"/home/other", "/srv/share", false},
                        std::tuple{"/home/share", "/srv/share", true},
                        std::tuple{"/home/whole", "/", false}));
}

TEST(SelectTargets, ComputesFiguresInFragmentUnitsWithSaturation) {
  struct Case {
    const char* name;
    FsFigures figures;
    std::uint64_t total, used, available;
  };
  // Figures are given as frsize, blocks, bfree, bavail. Total and free are each multiplied out and
  // capped first, and used is their difference, never below zero. In the overflow case both
  // products, 2^72 and 2^65, are capped at kMax, so used is 0; multiplying the difference in
  // blocks instead would give kMax.
  const Case cases[] = {
      {"plain", {512, 1000, 250, 200}, 512000, 384000, 102400},
      {"free above total", {4096, 10, 11, 0}, 40960, 0, 0},
      {"free equals total", {4096, 10, 10, 10}, 40960, 0, 40960},
      {"free overflows", {1ull << 32, 1ull << 40, 1ull << 33, 1}, kMax, 0, 1ull << 32},
      {"total saturates", {1ull << 32, 1ull << 33, 1, 1ull << 33}, kMax, kMax - (1ull << 32), kMax},
      {"zero fragment", {0, 100, 50, 50}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    FakeStatvfs fake;
    fake.figures["/"] = c.figures;
    const auto result = select_targets({mount("/")}, kRoots, fake.function());
    ASSERT_TRUE(result.ok()) << c.name;
    const PartitionUsage& partition = result->partitions.at(0);
    EXPECT_EQ(partition.total, c.total) << c.name;
    EXPECT_EQ(partition.used, c.used) << c.name;
    EXPECT_EQ(partition.available, c.available) << c.name;
  }
}

// The fixed mounts come first in a set order, which is not by length: /boot/efi stands ahead of
// the shorter /home. The others follow by length and then by bytes, so /a comes after /persistent,
// and /home/yy comes before /home/zz.
TEST(SelectTargets, SortsByRankThenLengthThenBytes) {
  FakeStatvfs fake;
  const std::vector<MountEntry> table = {
      mount("/persistent", "ext4", "8:10"), mount("/", "ext4", "8:11"),
      mount("/var/lib/x", "ext4", "8:12"),  mount("/boot/efi", "ext4", "8:13"),
      mount("/boot", "ext4", "8:14"),       mount("/home", "ext4", "8:15"),
      mount("/a", "ext4", "8:16"),          mount("/home/zz", "ext4", "8:17"),
      mount("/home/yy", "ext4", "8:18"),    mount("/home/b", "ext4", "8:19"),
  };
  // With "/" as the root, mounts outside the fixed set qualify too, which gives the length and
  // byte rules something to sort.
  const auto result = select_targets(table, {"/"}, fake.function());
  ASSERT_TRUE(result.ok());
  EXPECT_THAT(mounts_of(*result),
              ElementsAre("/", "/boot", "/boot/efi", "/home", "/persistent", "/a", "/home/b",
                          "/home/yy", "/home/zz", "/var/lib/x"));
}

TEST(SelectTargets, DropsTargetsWhoseFiguresFail) {
  FakeStatvfs fake;
  // A mount that cannot be queried is left out without an error, as long as another one remains.
  fake.figures["/"] = std::nullopt;
  const std::vector<MountEntry> table = {mount("/"), mount("/home", "ext4", "8:3")};
  const auto result = select_targets(table, kRoots, fake.function());
  ASSERT_TRUE(result.ok());
  EXPECT_THAT(mounts_of(*result), ElementsAre("/home"));
}

TEST(SelectTargets, FailsWhenNothingRemains) {
  FakeStatvfs failing;
  failing.figures["/"] = std::nullopt;
  failing.figures["/home"] = std::nullopt;
  // Three ways to end with nothing: an empty table, lines that do not qualify, and qualifying
  // mounts whose figures fail. They share one error message.
  const std::vector<std::vector<MountEntry>> tables = {
      {},
      {mount("/proc", "proc", "0:5", "proc"), mount("/opt", "ext4")},
      {mount("/"), mount("/home", "ext4", "8:3")},
  };
  for (const auto& table : tables) {
    const auto result = select_targets(table, kRoots, failing.function());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "no target partitions found");
  }
}

TEST(SelectTargets, DropsMountTextsWithNul) {
  using namespace std::string_literals;
  FakeStatvfs fake;
  // The s suffix keeps the bytes after the NUL; a plain literal would be cut to /home/a when
  // converted to a string. As a C path it would be cut in the same way and name another directory,
  // so the entry is dropped before its figures are asked for.
  const std::vector<MountEntry> table = {mount("/"), mount("/home/a\0b"s, "ext4", "8:3")};
  const auto result = select_targets(table, kRoots, fake.function());
  ASSERT_TRUE(result.ok());
  EXPECT_THAT(mounts_of(*result), ElementsAre("/"));
  EXPECT_THAT(fake.calls, ElementsAre("/"));
}

TEST(SelectTargets, ShowsRawBytesAsDisplayTextButStatsTheRawPath) {
  FakeStatvfs fake;
  // A lone \xE9 or \xFF is not valid UTF-8. Both lines describe the same device and root, so they
  // are mirrors, and the shorter path is kept.
  const std::vector<MountEntry> table = {
      mount("/home/caf\xE9", "vfat\xFF", "8:17", "/dev/sd\xFF", "/d\xE9"),
      mount("/home/cafe-longer", "vfat\xFF", "8:17", "/dev/sd\xFF", "/d\xE9"),
  };
  const auto result = select_targets(table, kRoots, fake.function());
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->partitions.size(), 1u);
  const PartitionUsage& partition = result->partitions[0];
  EXPECT_EQ(partition.mount, "/home/caf\xEF\xBF\xBD");
  EXPECT_EQ(partition.device, "/dev/sd\xEF\xBF\xBD");
  EXPECT_EQ(partition.fstype, "vfat\xEF\xBF\xBD");
  EXPECT_EQ(partition.root, "/d\xEF\xBF\xBD");
  // The query needs the original bytes, since the text with U+FFFD would name a path that does not
  // exist. Conversion for display must therefore come after the figures are read.
  EXPECT_THAT(fake.calls, ElementsAre("/home/caf\xE9"));
  EXPECT_THAT(
      result->mount_aliases,
      ElementsAre(AliasRecord{"/home/caf\xEF\xBF\xBD", "/home/cafe-longer", "same-mirror-mount"}));
}

// The one test that uses the real system, so it checks relations between the figures and not exact
// values. A path that does not exist has to give nullopt, the same signal the fake uses for a
// failed mount.
TEST(SystemStatvfs, ReadsRealFigures) {
  const auto figures = system_statvfs("/");
  ASSERT_TRUE(figures.has_value());
  EXPECT_GT(figures->frsize, 0u);
  EXPECT_GE(figures->blocks, figures->bfree);
  EXPECT_FALSE(system_statvfs("/nonexistent/koru/mount").has_value());
}

}  // namespace
}  // namespace koru
