/*
 * Runs run_reclaim on a small tree of real files and hard links in a temporary directory and
 * checks what it charges to each unit. The fixture builds the tree, points a ReclaimLayout at it
 * and writes a mount table of its own, so the machine's real mounts and deployments play no part.
 * A test changes the tree or the layout first, then runs the scan and looks units up by their
 * relative path. Expected sizes are measured from the same files with lstat, not written as
 * numbers, because block usage depends on the file system.
 */
#include "reclaim/reclaim.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "../support/temp_tree.h"
#include "domain/mount_index.h"

namespace koru {
namespace {

using testing::TempTree;

// The physical size is st_blocks times 512, since Linux counts st_blocks in 512-byte units
// whatever the file system's block size; the logical size is st_size. lstat measures a symbolic
// link itself and not its target.
ByteCounts size_of(const std::string& path) {
  struct stat metadata;
  EXPECT_EQ(::lstat(path.c_str(), &metadata), 0) << path;
  return ByteCounts{static_cast<std::uint64_t>(metadata.st_blocks) * 512,
                    static_cast<std::uint64_t>(metadata.st_size)};
}

// What `du -s` counts: every inode of the tree at `root`, each once.
ByteCounts tree_size(const std::string& root) {
  // Device and inode number together identify an inode, so a file with two names in the tree adds
  // its size once.
  std::set<std::pair<dev_t, ino_t>> seen;
  ByteCounts total;
  const auto take = [&](const std::string& path) {
    struct stat metadata;
    ASSERT_EQ(::lstat(path.c_str(), &metadata), 0) << path;
    if (seen.insert({metadata.st_dev, metadata.st_ino}).second) {
      total.add(size_of(path));
    }
  };
  // The iterator below yields what is under the root but not the root itself, which would leave
  // out one directory. It does not follow links to directories either.
  take(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    take(entry.path().string());
  }
  return total;
}

// Adds the parts as they are, without looking for shared inodes, so a caller must pass parts that
// do not overlap.
ByteCounts sum(std::initializer_list<ByteCounts> parts) {
  ByteCounts total;
  for (const ByteCounts& part : parts) {
    total.add(part);
  }
  return total;
}

// The part must already be counted once in the first argument, because nothing here stops the
// result from going below zero.
ByteCounts minus(ByteCounts from, ByteCounts part) {
  return ByteCounts{from.physical - part.physical, from.logical - part.logical};
}

// SetUp leaves a tree in which files are shared in different ways: between two deployments, with
// the repository, within one unit, with a file outside all units, and between two layers. Each
// kind of sharing is there to test one charging rule, so a new link or file here changes the
// numbers several tests expect.
class RunReclaim : public ::testing::Test {
 protected:
  void SetUp() override {
    t.file("sys/a.0/usr/only-a", std::string(5000, 'a'));
    t.file("sys/a.0/usr/shared", std::string(9000, 's'));
    // Linked below into the repository but into no other unit. It still counts as exclusive to
    // a.0, so a link from the repository alone does not make a file shared.
    t.file("sys/a.0/usr/in-repo", std::string(13000, 'r'));
    t.file("sys/a.0/usr/twice", std::string(100, 't'));
    t.link("sys/a.0/usr/lib64", "lib");
    // Both names lie inside a.0, so the file stays exclusive to it: two names, but one inode to
    // charge.
    hard("sys/a.0/usr/twice", "sys/a.0/etc/twice-again");
    t.dir("sys/b.0/usr");
    hard("sys/a.0/usr/shared", "sys/b.0/usr/shared");
    t.file("sys/b.0/usr/only-b", std::string(20000, 'b'));
    // Neither this file nor the link below may become a unit of its own, although they sit beside
    // the deployments. The first is charged to a.0.
    t.file("sys/a.0.origin", "[origin]\nrefspec=zenlar/stable\n");
    t.link("sys/link", "a.0");
    t.dir("repo/objects/aa");
    hard("sys/a.0/usr/shared", "repo/objects/aa/1.file");
    hard("sys/a.0/usr/in-repo", "repo/objects/aa/2.file");
    t.file("repo/objects/aa/3.file", "only in the repository");
    t.file("data/d1/checkout/usr/lib/big", std::string(30000, 'd'));
    t.file("home/user/keep", std::string(7000, 'h'));
    // The other name is in a home directory, outside every unit. Removing d1 would not free this
    // file, so it must not be exclusive to d1.
    hard("home/user/keep", "data/d1/checkout/usr/lib/kept-elsewhere");
    // The marker that makes d2 count as leaving, and so as not in use, even though the mount table
    // below mounts it.
    t.file("data/d2/pending_clean_flag");
    t.file("data/status.list", "d1\n");
    t.file("layer/old.bak/x", std::string(3000, 'o'));
    // The two layers share this file, so neither has it as exclusive, yet removing both frees it.
    hard("layer/old.bak/x", "layer/layer-1/x");
    t.file("layer/layer-1/y", std::string(4000, 'y'));
    t.dir("sysroot/ostree");

    layout.sysroot = t.path("sysroot");
    layout.system_deploy = t.path("sys");
    layout.data_deploy = t.path("data");
    // The trailing slash is deliberate input: unit paths must still come out as layer/old.bak,
    // with a single slash, for the lookups to find them.
    layout.layer = t.path("layer/");
    layout.snapshot = t.path("snapshot");
    layout.repository = t.path("repo");
    // SetUp does not create this directory, so tests that want a boot menu write the entries
    // themselves.
    layout.boot_entries = {t.path("boot/loader/entries")};
    layout.running_root = t.path("sys/a.0");
    struct stat metadata;
    ASSERT_EQ(::stat(t.root().c_str(), &metadata), 0);
    // Mount table lines name a device, and it has to be the one the temporary tree is really on
    // for a mount to match a unit there. This must be set before mountinfo is called.
    dev = dev_id_text(metadata.st_dev);
    // The fourth field of a mountinfo line is the directory inside the file system that is
    // mounted. The first line names a directory below d1, not d1 itself, and must still mark d1 as
    // in use.
    mountinfo("21 20 " + dev + " " + t.path("data/d1/checkout") + " /opt/d1 rw - tmpfs tmp rw\n" +
              "22 20 " + dev + " " + t.path("data/d2") + " /opt/d2 rw - tmpfs tmp rw\n");
  }

  // Writes the mount table: the root file system, then `lines`.
  void mountinfo(const std::string& lines) {
    t.file("mountinfo", "20 1 " + dev + " / / rw - tmpfs tmp rw\n" + lines);
    layout.mountinfo = t.path("mountinfo");
  }

  // Gives the existing file `from` a second name `to`. link(2) does not create directories, so the
  // parent of the new name is made first. A failed assertion here ends this helper but not its
  // caller.
  void hard(const std::string& from, const std::string& to) {
    t.dir(std::filesystem::path(to).parent_path().string());
    ASSERT_EQ(::link(t.path(from).c_str(), t.path(to).c_str()), 0) << to;
  }

  ByteCounts at(const std::string& relative) { return size_of(t.path(relative)); }
  ByteCounts tree(const std::string& relative) { return tree_size(t.path(relative)); }

  // Keys are paths relative to the temporary root, such as sys/a.0; the extra 1 drops the slash
  // after the root. Two units with the same path would fall together here. Looking up a name that
  // is missing with [] gives a default unit, so a wrong name shows as failed expectations and not
  // as a crash.
  std::map<std::string, ReclaimUnit> by_name(const ReclaimResult& result) {
    std::map<std::string, ReclaimUnit> units;
    for (const ReclaimUnit& unit : result.units) {
      units[unit.path.substr(t.root().size() + 1)] = unit;
    }
    return units;
  }

  TempTree t;
  ReclaimLayout layout;
  std::string dev;
};

TEST_F(RunReclaim, ChargesEveryUnitFromItsLinks) {
  Result<ReclaimResult> result = run_reclaim(layout);
  ASSERT_TRUE(result.ok()) << result.error().message;
  std::map<std::string, ReclaimUnit> units = by_name(*result);
  // a.0, b.0, d1, d2, old.bak and layer-1. The layout's snapshot directory does not exist and adds
  // none.
  ASSERT_EQ(units.size(), 6u);

  // Directories, the symbolic link and the .origin file beside it count too.
  const ReclaimUnit& a = units["sys/a.0"];
  EXPECT_EQ(a.kind, UnitKind::system_deployment);
  EXPECT_EQ(a.in_use, UseState::in_use);
  EXPECT_TRUE(a.deployment.booted);
  // Names are counted here, not inodes: only-a, shared, in-repo, twice, twice-again, lib64 and the
  // .origin file make 7. The directories are a.0, usr and etc.
  EXPECT_EQ(a.files, 7u);
  EXPECT_EQ(a.directories, 3u);
  EXPECT_EQ(a.referenced, sum({tree("sys/a.0"), at("sys/a.0.origin")}));
  // Of all the files in a.0, just the one that b.0 also holds is taken off.
  EXPECT_EQ(a.exclusive, minus(a.referenced, at("sys/a.0/usr/shared")));

  const ReclaimUnit& b = units["sys/b.0"];
  EXPECT_EQ(b.in_use, UseState::not_in_use);
  EXPECT_FALSE(b.deployment.booted);
  EXPECT_EQ(b.files, 2u);
  EXPECT_EQ(b.directories, 2u);
  EXPECT_EQ(b.referenced, tree("sys/b.0"));
  EXPECT_EQ(b.exclusive, minus(b.referenced, at("sys/b.0/usr/shared")));

  const ReclaimUnit& d1 = units["data/d1"];
  EXPECT_EQ(d1.kind, UnitKind::data_deployment);
  EXPECT_EQ(d1.in_use, UseState::in_use);
  EXPECT_EQ(d1.referenced, tree("data/d1"));
  EXPECT_EQ(d1.exclusive, minus(d1.referenced, at("home/user/keep")));
  const ReclaimUnit& d2 = units["data/d2"];
  EXPECT_EQ(d2.in_use, UseState::not_in_use) << "a pending-clean marker means it is leaving";
  EXPECT_TRUE(d2.pending_clean);
  EXPECT_FALSE(d1.pending_clean);

  const ReclaimUnit& old = units["layer/old.bak"];
  EXPECT_EQ(old.kind, UnitKind::layer);
  EXPECT_TRUE(old.backup);
  EXPECT_EQ(old.exclusive, minus(tree("layer/old.bak"), at("layer/old.bak/x")));
  const ReclaimUnit& layer = units["layer/layer-1"];
  EXPECT_FALSE(layer.backup);
  EXPECT_EQ(layer.exclusive, minus(tree("layer/layer-1"), at("layer/layer-1/x")));

  ASSERT_TRUE(result->repository.has_value());
  // The three .file objects, including the two that are also linked from deployments.
  EXPECT_EQ(result->repository->files, 3u);
  EXPECT_TRUE(result->left_out.empty());
  EXPECT_TRUE(result->sysroot_found);
  EXPECT_EQ(result->use_unknown, "");
  // Everything not in use: b, d2, both layers (and what the layers share).
  ASSERT_TRUE(result->total.has_value());
  // The sum of the exclusive sizes alone would miss old.bak/x, which belongs to neither layer
  // alone, so it is added once. The file b.0 shares with a.0 is not added, since a.0 stays.
  EXPECT_EQ(result->total->exclusive, sum({b.exclusive, tree("data/d2"), old.exclusive,
                                           layer.exclusive, at("layer/old.bak/x")}));
  EXPECT_EQ(result->total->units, 4u);
  EXPECT_TRUE(result->total->complete);
  EXPECT_FALSE(result->total->leaves_out_next_boot);
  // Units come largest first by exclusive physical size, and equal sizes are allowed.
  for (std::size_t i = 1; i < result->units.size(); ++i) {
    EXPECT_GE(result->units[i - 1].exclusive.physical, result->units[i].exclusive.physical);
  }
}

TEST_F(RunReclaim, BootEntriesNameTheNextBootAndRollback) {
  // As ostree lays them out: entries name /ostree/boot.N/<os>/<checksum>/<serial>,
  // links to the deployment directories.
  t.dir("sys/c.0/usr");
  // Versions 3, 2 and 1 lead to c.0, a.0 and b.0. The highest version is the next boot, so c.0
  // gets that role, a.0 is the running one and b.0 is left as the rollback.
  t.file("boot/loader/entries/ostree-3-zenlar.conf",
         "title c (ostree:0)\nversion 3\noptions root=x ostree=/ostree/boot.1/zenlar/k/0 quiet\n");
  // This entry has CRLF line ends. A carriage return kept at the end of the path would name a link
  // that does not exist, and the entry would match no deployment.
  t.file("boot/loader/entries/ostree-2-zenlar.conf",
         "title a (ostree:1)\r\nversion 2\r\noptions ostree=/ostree/boot.1/zenlar/k/1\r\n");
  t.file("boot/loader/entries/ostree-1-zenlar.conf",
         "version 1\noptions ostree=/ostree/boot.1/zenlar/k/2\n");
  // The name does not start with ostree-, so the entry must be passed over. If it counted, its
  // version 9 would make b.0 the next boot.
  t.file("boot/loader/entries/other.conf", "version 9\noptions ostree=/ostree/boot.1/zenlar/k/2\n");
  // The path in an entry starts at the sysroot, not at the machine's root. It goes through this
  // link to boot.1.1 and from there through a numbered link to the deployment.
  t.link("sysroot/ostree/boot.1", "boot.1.1");
  t.link("sysroot/ostree/boot.1.1/zenlar/k/0", t.path("sys/c.0"));
  t.link("sysroot/ostree/boot.1.1/zenlar/k/1", t.path("sys/a.0"));
  t.link("sysroot/ostree/boot.1.1/zenlar/k/2", t.path("sys/b.0"));
  Result<ReclaimResult> result = run_reclaim(layout);
  ASSERT_TRUE(result.ok()) << result.error().message;
  std::map<std::string, ReclaimUnit> units = by_name(*result);

  // The three flags are booted, next boot and rollback, in this order. The commit is empty because
  // c.0 is no checksum.
  EXPECT_EQ(units["sys/c.0"].deployment, (DeploymentInfo{"", {}, {}, false, true, false}));
  EXPECT_EQ(units["sys/a.0"].deployment, (DeploymentInfo{"", {}, {}, true, false, false}));
  EXPECT_EQ(units["sys/b.0"].deployment, (DeploymentInfo{"", {}, {}, false, false, true}));
  // The next boot's deployment is not in use, but removing it is no cleanup.
  EXPECT_EQ(units["sys/c.0"].in_use, UseState::not_in_use);
  ASSERT_TRUE(result->total.has_value());
  EXPECT_TRUE(result->total->leaves_out_next_boot);
  // b.0, d2 and the two layers; c.0 is not in use either but is held back.
  EXPECT_EQ(result->total->units, 4u);
  EXPECT_EQ(
      result->total->exclusive,
      sum({units["sys/b.0"].exclusive, units["data/d2"].exclusive, units["layer/old.bak"].exclusive,
           units["layer/layer-1"].exclusive, at("layer/old.bak/x")}));
}

// The menu of BootEntriesNameTheNextBootAndRollback: c.0 (version 3) next,
// a.0 (2, booted), b.0 (1).
void boot_menu(TempTree& t) {
  t.dir("sys/c.0/usr");
  t.file("boot/loader/entries/ostree-3-zenlar.conf",
         "version 3\noptions ostree=/ostree/boot.1/zenlar/k/0\n");
  t.file("boot/loader/entries/ostree-2-zenlar.conf",
         "version 2\noptions ostree=/ostree/boot.1/zenlar/k/1\n");
  t.file("boot/loader/entries/ostree-1-zenlar.conf",
         "version 1\noptions ostree=/ostree/boot.1/zenlar/k/2\n");
  t.link("sysroot/ostree/boot.1", "boot.1.1");
  t.link("sysroot/ostree/boot.1.1/zenlar/k/0", t.path("sys/c.0"));
  t.link("sysroot/ostree/boot.1.1/zenlar/k/1", t.path("sys/a.0"));
  t.link("sysroot/ostree/boot.1.1/zenlar/k/2", t.path("sys/b.0"));
}

// An extra entry that sorts first and leads nowhere must not push the real
// next boot's deployment down to rollback, where the total would count it.
TEST_F(RunReclaim, AnEntryLeadingNowhereIsLeftOutOfTheMenuAndSaid) {
  boot_menu(t);
  // The highest version of all, but its path has no link under the sysroot. Version 98 below fails
  // in another way: it names no path at all.
  t.file("boot/loader/entries/ostree-99-zenlar.conf",
         "version 99\noptions ostree=/ostree/boot.1/zenlar/nowhere/0\n");
  t.file("boot/loader/entries/ostree-98-zenlar.conf", "version 98\noptions root=/dev/sda1\n");
  Result<ReclaimResult> result = run_reclaim(layout);
  ASSERT_TRUE(result.ok()) << result.error().message;
  std::map<std::string, ReclaimUnit> units = by_name(*result);
  EXPECT_EQ(units["sys/c.0"].deployment, (DeploymentInfo{"", {}, {}, false, true, false}));
  EXPECT_EQ(units["sys/a.0"].deployment, (DeploymentInfo{"", {}, {}, true, false, false}));
  EXPECT_EQ(units["sys/b.0"].deployment, (DeploymentInfo{"", {}, {}, false, false, true}));
  // The whole list is compared, so its order counts and the three good entries must give no
  // warning. For an unmatched entry the last field holds the path it asked for.
  EXPECT_EQ(result->label_warnings,
            (std::vector<LabelWarning>{
                {LabelProblem::entry_ignored, t.path("boot/loader/entries/ostree-98-zenlar.conf"),
                 "", "it has no ostree= argument"},
                {LabelProblem::entry_unmatched, t.path("boot/loader/entries/ostree-99-zenlar.conf"),
                 "", "/ostree/boot.1/zenlar/nowhere/0"}}));
  ASSERT_TRUE(result->total.has_value());
  EXPECT_TRUE(result->total->leaves_out_next_boot);
  EXPECT_FALSE(result->total->leaves_out_unknown_roles);
  EXPECT_EQ(
      result->total->exclusive,
      sum({units["sys/b.0"].exclusive, units["data/d2"].exclusive, units["layer/old.bak"].exclusive,
           units["layer/layer-1"].exclusive, at("layer/old.bak/x")}));
}

// The real next boot's entry padded past the size limit, or replaced by a
// FIFO: where it stands in the menu is unknown, so b.0 must not become the
// next boot, nor any deployment not in use be counted as free.
class RolesUnknown : public RunReclaim, public ::testing::WithParamInterface<bool> {};

TEST_P(RolesUnknown, WhenAnEntryCannotBeRead) {
  {
    const bool fifo = GetParam();
    boot_menu(t);
    const std::string entry = t.path("boot/loader/entries/ostree-3-zenlar.conf");
    // mkfifo fails when the name already exists, so the entry written by boot_menu has to go
    // first.
    ASSERT_EQ(::unlink(entry.c_str()), 0);
    if (fifo) {
      ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    } else {
      // The first two lines are still a valid entry for c.0, and 70000 more bytes take the file
      // over the 65536 limit. Reading just its start would give a role, which must not happen.
      t.file("boot/loader/entries/ostree-3-zenlar.conf",
             "version 3\noptions ostree=/ostree/boot.1/zenlar/k/0\n" + std::string(70000, '#'));
    }
    ::alarm(20);  // a hang ends the test instead of the suite
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here does.
    Result<ReclaimResult> result = run_reclaim(layout);
    ::alarm(0);
    ASSERT_TRUE(result.ok()) << result.error().message;
    std::map<std::string, ReclaimUnit> units = by_name(*result);
    // One unreadable entry makes the roles of all three deployments unknown, including those whose
    // own entries could be read.
    for (const char* name : {"sys/a.0", "sys/b.0", "sys/c.0"}) {
      const DeploymentInfo& deployment = units[name].deployment;
      EXPECT_TRUE(deployment.role_unknown) << name;
      EXPECT_FALSE(deployment.next_boot || deployment.rollback) << name;
    }
    EXPECT_EQ(
        result->label_warnings,
        (std::vector<LabelWarning>{{LabelProblem::entry_unreadable, entry, "",
                                    fifo ? "not a regular file" : "larger than 65536 bytes"}}));
    ASSERT_TRUE(result->total.has_value());
    EXPECT_TRUE(result->total->leaves_out_unknown_roles);
    EXPECT_FALSE(result->total->leaves_out_next_boot);
    // d2 and the two layers. b.0 and c.0 are not in use but are left out, as either could be the
    // next boot's.
    EXPECT_EQ(result->total->units, 3u);
    EXPECT_EQ(result->total->exclusive,
              sum({units["data/d2"].exclusive, units["layer/old.bak"].exclusive,
                   units["layer/layer-1"].exclusive, at("layer/old.bak/x")}));
  }
}

INSTANTIATE_TEST_SUITE_P(Entries, RolesUnknown, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Test names must be unique and made of letters, digits or underscores,
                           // so the flag is turned into a word.
                           return info.param ? "Fifo" : "PaddedPastTheLimit";
                         });

TEST_F(RunReclaim, ACommitThatCannotBeReadIsSaid) {
  const std::string commit(64, 'e');
  // A directory name of 64 hex digits before the dot is what gives this deployment a commit; short
  // names such as a.0 give none.
  t.dir("sys/" + commit + ".0/usr");
  t.dir("repo/objects/ee");
  // The repository splits a checksum after two digits: the directory is ee and the other 62 digits
  // are the file name.
  const std::string object = "repo/objects/ee/" + commit.substr(2) + ".commit";
  ASSERT_EQ(::mkfifo(t.path(object).c_str(), 0600), 0);
  ::alarm(20);  // a hang ends the test instead of the suite
  Result<ReclaimResult> result = run_reclaim(layout);
  ::alarm(0);
  ASSERT_TRUE(result.ok()) << result.error().message;
  // The deployment is still listed and the run succeeds; it just has no version. The boot entry
  // directory does not exist in this test, and that adds no warning.
  EXPECT_EQ(result->label_warnings, (std::vector<LabelWarning>{{LabelProblem::commit_unreadable,
                                                                t.path("sys/" + commit + ".0"),
                                                                commit, "not a regular file"}}));
  EXPECT_FALSE(by_name(*result)["sys/" + commit + ".0"].deployment.version.has_value());
}

TEST_F(RunReclaim, WithoutTheMountTableUseIsUnknownAndThereIsNoTotal) {
  layout.mountinfo = t.path("no-such-mountinfo");
  Result<ReclaimResult> result = run_reclaim(layout);
  ASSERT_TRUE(result.ok()) << result.error().message;
  std::map<std::string, ReclaimUnit> units = by_name(*result);
  EXPECT_EQ(units["sys/a.0"].in_use, UseState::in_use) << "the running root needs no mount table";
  EXPECT_EQ(units["data/d2"].in_use, UseState::not_in_use) << "leaving whatever mounts it";
  // d1 was in use in the main test through its mount alone, so without the table it falls back to
  // unknown. The others could be mounted as well, and none may be called unused.
  for (const char* name : {"sys/b.0", "data/d1", "layer/old.bak", "layer/layer-1"}) {
    EXPECT_EQ(units[name].in_use, UseState::unknown) << name;
  }
  EXPECT_FALSE(result->total.has_value());
  EXPECT_EQ(result->use_unknown, "cannot read the mount table " + t.path("no-such-mountinfo") +
                                     ": No such file or directory (os error 2)");
}

TEST_F(RunReclaim, OverlayLayersAreInUse) {
  // An overlay's own device and root say nothing about the layers below it, so use has to come
  // from the lowerdir, upperdir and workdir options. Each names a directory inside a unit, and the
  // unit around it must be marked.
  mountinfo("30 20 0:99 / /merged rw - overlay overlay rw,lowerdir=" + t.path("data/d1/checkout") +
            ",upperdir=" + t.path("layer/layer-1/upper") +
            ",workdir=" + t.path("layer/layer-1/work") + "\n");
  t.dir("layer/layer-1/upper");
  t.dir("layer/layer-1/work");
  Result<ReclaimResult> result = run_reclaim(layout);
  ASSERT_TRUE(result.ok()) << result.error().message;
  std::map<std::string, ReclaimUnit> units = by_name(*result);
  EXPECT_EQ(units["data/d1"].in_use, UseState::in_use);
  EXPECT_EQ(units["layer/layer-1"].in_use, UseState::in_use);
  EXPECT_EQ(units["layer/old.bak"].in_use, UseState::not_in_use);
  ASSERT_TRUE(result->total.has_value());
  // layer-1 stays, so what it shares with the backup is not freed.
  EXPECT_EQ(result->total->exclusive, sum({units["sys/b.0"].exclusive, units["data/d2"].exclusive,
                                           units["layer/old.bak"].exclusive}));
}

TEST_F(RunReclaim, MissingBasesAndRepositoryAreAbsent) {
  layout.system_deploy = t.path("none");
  layout.repository = t.path("none");
  Result<ReclaimResult> result = run_reclaim(layout);
  ASSERT_TRUE(result.ok()) << result.error().message;
  // d1, d2 and the two layers remain. A base that does not exist is no error, although
  // running_root still points below the old one.
  EXPECT_EQ(result->units.size(), 4u);
  EXPECT_FALSE(result->repository.has_value());
}

TEST_F(RunReclaim, NoSysroot) {
  layout.sysroot = t.path("none");
  Result<ReclaimResult> result = run_reclaim(layout);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_FALSE(result->sysroot_found);
  // The path is reported as it was given, so that the outputs can name what was not found.
  EXPECT_EQ(result->sysroot, t.path("none"));
}

TEST_F(RunReclaim, BaseThroughAFileIsMissing) {
  // status.list is a regular file, so looking below it fails with ENOTDIR and not ENOENT. Both
  // must count as a missing base, leaving a.0, b.0 and the two layers.
  layout.data_deploy = t.path("data/status.list/x");
  Result<ReclaimResult> result = run_reclaim(layout);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->units.size(), 4u);
}

TEST_F(RunReclaim, BindMountedUnitIsCountedOnce) {
  // The same directory reached under two names is one unit; lacking a mount,
  // a second name for the same object is made with a second base path.
  layout.snapshot = t.path("layer");
  Result<ReclaimResult> result = run_reclaim(layout);
  ASSERT_TRUE(result.ok());
  // Listing the two layers again as snapshots would give 8.
  EXPECT_EQ(result->units.size(), 6u);
}

}  // namespace
}  // namespace koru
