/*
 * Checks how a file is assigned to a mount and to a directory key below it. Partition lists are
 * turned into a MountIndex, which is asked for a device's mounts, and resolve_file_mount picks one
 * of them by path. The remaining tests cover the key text and the major:minor text of device
 * numbers.
 */
#include "domain/mount_index.h"

#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

PartitionUsage partition(std::string mount, std::string dev_id) {
  PartitionUsage usage;
  usage.mount = std::move(mount);
  usage.dev_id = std::move(dev_id);
  usage.root = "/";
  return usage;
}

// The key is the mount plus the first component below it. A path that is the mount itself, or lies
// outside it, gets the mount as key: /homework/f is not below /home, despite the shared letters.
// Bytes that are not valid UTF-8 pass through unchanged.
TEST(OtherDirKeyTest, Table) {
  struct Case {
    const char* path;
    const char* mount;
    const char* key;
  };
  const Case cases[] = {
      {"/opt/a/b", "/", "/opt"},
      {"/x.bin", "/", "/x.bin"},
      {"/", "/", "/"},
      {"/persistent/srv/a/b", "/persistent", "/persistent/srv"},
      {"/persistent/srv", "/persistent", "/persistent/srv"},
      {"/persistent", "/persistent", "/persistent"},
      {"/elsewhere/f", "/persistent", "/persistent"},
      {"/homework/f", "/home", "/home"},
      {"/persistent/\xff\xfe/a", "/persistent", "/persistent/\xff\xfe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(other_dir_key(c.path, c.mount), c.key) << c.path << " on " << c.mount;
  }
}

TEST(ResolveFileMountTest, LongestMountOfTheDeviceThenFirstPartitionThenRoot) {
  const std::vector<PartitionUsage> partitions = {
      partition("/", "8:1"),
      partition("/boot", "8:3"),
      partition("/persistent", "8:2"),
      partition("/persistent/ostree/data", "8:2"),
  };
  const MountIndex index(partitions);
  struct Case {
    const char* path;
    dev_t dev;
    const char* mount;
  };
  // /persistent/ostree/database/z falls to /persistent because a mount must match whole
  // components. /home/u/f lies under no mount of 8:3, so it takes that device's first partition,
  // and the unlisted 9:9 takes the root.
  const Case cases[] = {
      {"/persistent/ostree/data/x", makedev(8, 2), "/persistent/ostree/data"},
      {"/persistent/y", makedev(8, 2), "/persistent"},
      {"/persistent/ostree/database/z", makedev(8, 2), "/persistent"},
      {"/elsewhere/z", makedev(8, 2), "/persistent"},
      {"/home/u/f", makedev(8, 3), "/boot"},
      {"/boot/f", makedev(9, 9), "/"},
  };
  for (const Case& c : cases) {
    const ChargeMount& mount = resolve_file_mount(c.path, index.device(c.dev));
    EXPECT_EQ(mount.text, c.mount) << c.path;
    // Must stop the test here, since kNoPartition is no valid index for the lookup below.
    ASSERT_NE(mount.partition, kNoPartition) << c.path;
    EXPECT_EQ(index.partition_mounts()[mount.partition], c.mount) << c.path;
  }
}

TEST(ResolveFileMountTest, LongestFirstKeepingPartitionOrderOnTiesAndRootOnlyWhenListed) {
  const MountIndex index({
      partition("/bb", "7:1"),
      partition("/a", "7:1"),
      partition("/aa", "7:1"),
      partition("/ccc", "7:1"),
      partition("/odd", "007:1"),
  });
  std::vector<std::string_view> order;
  for (const ChargeMount& mount : index.device(makedev(7, 1)).mounts) {
    order.push_back(mount.text);
  }
  // /bb and /aa tie at three characters and keep their listed order. /odd is absent because 007:1
  // is not taken as 7:1.
  EXPECT_EQ(order, (std::vector<std::string_view>{"/ccc", "/bb", "/aa", "/a"}));
  // The fallback is the first partition listed, not the longest, which would be /ccc.
  EXPECT_EQ(index.device(makedev(7, 1)).fallback.text, "/bb");
  // "/" is not a target partition here: files outside every mount feed no partition.
  EXPECT_EQ(index.device(makedev(1, 1)).fallback.text, "/");
  EXPECT_EQ(index.device(makedev(1, 1)).fallback.partition, kNoPartition);
}

TEST(DevIdTextTest, SplitsLikeTheCLibrary) {
  EXPECT_EQ(dev_id_text(makedev(8, 2)), "8:2");
  EXPECT_EQ(dev_id_text(makedev(0, 0)), "0:0");
  EXPECT_EQ(dev_id_text(makedev(259, 1048577)), "259:1048577");
  // Majors above 4095 and minors above 255 have their high bits stored apart from the low ones in
  // glibc's dev_t, so a plain shift and mask would lose them.
  EXPECT_EQ(dev_id_text(makedev(4095 + 4096, 255 + 256)), "8191:511");
}

}  // namespace
}  // namespace koru
