/*
 * Checks whether a directory is also reachable through a mount at some other place. The path is
 * first translated into a path within its file system, using the mount that holds it. Another
 * mount of the same device then counts if its root is that directory or lies below it. The cases
 * are plain mount tables, so no real mounts are needed.
 */
#include "reclaim/mount_use.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

// The root is the directory inside the file system that appears at the mount point; the last two
// fields are the same for each entry.
MountEntry mount(std::string point, std::string root, std::string dev_id) {
  return MountEntry{std::move(point), std::move(root), std::move(dev_id), "ext4", "/dev/x"};
}

struct MountCase {
  std::string name;
  std::vector<MountEntry> mounts;
  std::string path;
  bool expected;
};

class MountedElsewhere : public ::testing::TestWithParam<MountCase> {};

TEST_P(MountedElsewhere, SeesBindMountsOfTheDirectory) {
  // The path is taken to lie on device 8:2 in each case, so a mount with another device number
  // can't match.
  EXPECT_EQ(mounted_elsewhere(GetParam().mounts, GetParam().path, "8:2"), GetParam().expected);
}

const std::string kData = "/persistent/ostree/data/d1";

// With /persistent showing the root of 8:2, d1 is /ostree/data/d1 inside it. A mount of d10 must
// not match, so names are compared whole and not as text prefixes. If /persistent shows /state
// instead, the path becomes /state/ostree/data/d1, and the mount under that path is the one that
// counts. A mount at the directory's own path is not elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Cases, MountedElsewhere,
    ::testing::Values(
        MountCase{
            "NotMounted", {mount("/", "/", "8:1"), mount("/persistent", "/", "8:2")}, kData, false},
        MountCase{"CheckoutBoundElsewhere",
                  {mount("/persistent", "/", "8:2"),
                   mount("/opt/data", "/ostree/data/d1/checkout", "8:2")},
                  kData,
                  true},
        MountCase{"WholeDirectoryBoundElsewhere",
                  {mount("/persistent", "/", "8:2"), mount("/srv/d", "/ostree/data/d1", "8:2")},
                  kData,
                  true},
        MountCase{"SiblingBound",
                  {mount("/persistent", "/", "8:2"), mount("/opt/data", "/ostree/data/d10", "8:2")},
                  kData,
                  false},
        MountCase{"ParentBound",
                  {mount("/persistent", "/", "8:2"), mount("/opt/all", "/ostree/data", "8:2")},
                  kData,
                  false},
        MountCase{"SameRootOnAnotherDevice",
                  {mount("/persistent", "/", "8:2"), mount("/opt/data", "/ostree/data/d1", "8:3")},
                  kData,
                  false},
        // The file system holding the base is itself a bind mount of a subdirectory.
        MountCase{"HolderIsASubdirectoryMount",
                  {mount("/persistent", "/state", "8:2"),
                   mount("/opt/d", "/state/ostree/data/d1/x", "8:2"),
                   mount("/opt/e", "/ostree/data/d1", "8:2")},
                  kData,
                  true},
        MountCase{"MountedOntoItselfOnly",
                  {mount("/persistent", "/", "8:2"), mount(kData, "/ostree/data/d1", "8:2")},
                  kData,
                  false},
        MountCase{"NoMountHoldsThePath", {mount("/other", "/", "8:2")}, kData, false},
        MountCase{"RootFileSystem",
                  {mount("/", "/", "8:2"), mount("/run/data", "/persistent/ostree/data/d1", "8:2")},
                  kData,
                  true}),
    [](const ::testing::TestParamInfo<MountCase>& info) { return info.param.name; });

}  // namespace
}  // namespace koru
