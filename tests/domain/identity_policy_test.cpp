#include "domain/identity_policy.h"

#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

MountEntry mount(std::string point, std::string root, std::string dev_id,
                 std::string fstype = "ext4") {
  return MountEntry{std::move(point), std::move(root), std::move(dev_id), std::move(fstype), "src"};
}

TEST(IdentityPolicyTest, OnlyDevicesReachedTwiceNeedIdentitiesForSingleLinkFiles) {
  // 8:1 holds /persistent and, bound at /home, its home directory; 8:2 is
  // /boot; 8:3 is mounted twice, but only one of its mounts is below a root;
  // 8:4 shows two separate subvolumes; 8:5 is a data disk with a mirror.
  const std::vector<MountEntry> mounts = {
      mount("/", "/", "0:20", "tmpfs"),
      mount("/persistent", "/", "8:1"),
      mount("/home", "/home", "8:1"),
      mount("/boot", "/", "8:2"),
      mount("/var/lib/quillfen", "/", "8:3"),
      mount("/mnt/elsewhere", "/", "8:3"),
      mount("/persistent/vol/a", "/@a", "8:4"),
      mount("/persistent/vol/b", "/@b", "8:4"),
      mount("/persistent/srv/disk", "/", "8:5"),
      mount("/persistent/zmirror", "/", "8:5"),
  };
  struct Case {
    const char* what;
    std::vector<std::string> roots;
    std::vector<dev_t> single;  // single-path devices
    std::vector<dev_t> repeatable;
  };
  const dev_t tmpfs = makedev(0, 20);
  const dev_t persistent = makedev(8, 1);
  const dev_t boot = makedev(8, 2);
  const dev_t quillfen = makedev(8, 3);
  const dev_t volumes = makedev(8, 4);
  const dev_t disk = makedev(8, 5);
  const Case cases[] = {
      {"separate parts of each device",
       {"/sysroot", "/boot/immutable", "/persistent/ostree/data", "/var/lib/quillfen", "/home",
        "/persistent/srv"},
       {tmpfs, persistent, boot, quillfen, volumes, disk},
       {}},
      {"/persistent/home and /home show the same directory",
       {"/home", "/persistent/home"},
       {tmpfs, boot, quillfen},
       {persistent}},
      {"a root within another root",
       {"/persistent/srv", "/persistent/srv/sub"},
       {boot, volumes, disk},
       {tmpfs, persistent}},
      {"a mirror below a root", {"/persistent/srv", "/persistent/zmirror"}, {persistent}, {disk}},
      {"a root covering both subvolumes", {"/persistent/vol"}, {volumes}, {}},
      {"the whole tree", {"/"}, {tmpfs, boot, volumes}, {persistent, quillfen, disk}},
      {"a root that could not be resolved", {"/home", ""}, {}, {tmpfs, persistent, boot}},
  };
  for (const Case& c : cases) {
    const IdentityPolicy policy(mounts, c.roots);
    for (const dev_t dev : c.single) {
      EXPECT_FALSE(policy.needs_identity(dev, 1)) << c.what << ": " << dev;
      EXPECT_TRUE(policy.needs_identity(dev, 2)) << c.what << ": " << dev;
    }
    for (const dev_t dev : c.repeatable) {
      EXPECT_TRUE(policy.needs_identity(dev, 1)) << c.what << ": " << dev;
    }
    EXPECT_TRUE(policy.needs_identity(makedev(99, 1), 1)) << c.what << ": unknown device";
  }
}

TEST(IdentityPolicyTest, AReachedStackingMountMakesEveryFileNeedAnIdentity) {
  const std::vector<MountEntry> mounts = {
      mount("/", "/", "0:20", "tmpfs"),
      mount("/persistent", "/", "8:1"),
      mount("/usr", "/", "0:30", "overlay"),
  };
  EXPECT_FALSE(IdentityPolicy(mounts, {"/persistent/srv"}).needs_identity(makedev(8, 1), 1));
  EXPECT_TRUE(
      IdentityPolicy(mounts, {"/persistent/srv", "/usr/lib"}).needs_identity(makedev(8, 1), 1));
  EXPECT_TRUE(IdentityPolicy().needs_identity(makedev(8, 1), 1));
}

// Chrooted into a directory that is no mount point, the table lacks the mount
// holding the roots; a bind mount of the same device inside a root then looks
// like the device's only way in.
TEST(IdentityPolicyTest, ARootWhoseOwnMountIsMissingMakesItsDeviceRepeatable) {
  const std::vector<MountEntry> mounts = {
      mount("/persistent/srv/zmirror", "/inner/persistent/srv/src", "0:20", "tmpfs"),
      mount("/data", "/", "8:1"),
  };
  const dev_t tmpfs = makedev(0, 20);
  const dev_t data = makedev(8, 1);
  EXPECT_FALSE(IdentityPolicy(mounts, {"/persistent/srv"}).needs_identity(tmpfs, 1));
  EXPECT_TRUE(IdentityPolicy(mounts, {"/persistent/srv"}, {tmpfs}).needs_identity(tmpfs, 1));
  // A root whose own mount is listed changes nothing; an unknown device neither.
  EXPECT_FALSE(IdentityPolicy(mounts, {"/data/x"}, {data}).needs_identity(data, 1));
  EXPECT_FALSE(IdentityPolicy(mounts, {"/data/x", "/persistent/srv"}, {data, std::nullopt})
                   .needs_identity(data, 1));
}

}  // namespace
}  // namespace koru
