/*
 * Checks how mark_units_in_use decides which units are in use, from the running root's identity
 * and the mount table. A fixed list of six units is marked afresh for each case, which gives the
 * expected state per unit, the booted unit and the reason returned when use cannot be settled.
 * Units and mounts agree on device numbers 8:1 and 8:2, so a unit can be found by its path inside
 * a device as well as by its visible path.
 */
#include "reclaim/unit_use.h"

#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

// Single letters let the six expected states of a case stand in one row, in the order of units().
constexpr UseState N = UseState::not_in_use;
constexpr UseState U = UseState::in_use;
constexpr UseState Q = UseState::unknown;

const std::string kDeploy = "/sysroot/ostree/deploy/zenlar/deploy/";

FoundUnit unit(UnitKind kind, std::string path, unsigned minor, std::uint64_t ino,
               bool pending_clean = false) {
  FoundUnit found;
  found.unit.kind = kind;
  // path is copied here and moved only into the target below; the other order would leave this
  // field with a moved-from string.
  found.unit.path = path;
  found.unit.pending_clean = pending_clean;
  found.target.path = std::move(path);
  // Major 8 with minor 1 or 2 is the device that the mount entries write as "8:1" or "8:2".
  found.target.dev = makedev(8, minor);
  found.target.ino = ino;
  return found;
}

// The order is fixed, since the expected states and booted are indexed by it. Both system
// deployments lie on 8:1 and the rest on 8:2. d2 alone is pending clean, and each case expects it
// to stay not in use.
std::vector<FoundUnit> units() {
  return {unit(UnitKind::system_deployment, kDeploy + "a.0", 1, 10),
          unit(UnitKind::system_deployment, kDeploy + "b.0", 1, 11),
          unit(UnitKind::data_deployment, "/persistent/ostree/data/d1", 2, 20),
          unit(UnitKind::data_deployment, "/persistent/ostree/data/d2", 2, 21, true),
          unit(UnitKind::layer, "/persistent/overlay/data/l1", 2, 30),
          unit(UnitKind::snapshot, "/persistent/ostree/snapshot/1", 2, 40)};
}

MountEntry mount(std::string point, std::string root, std::string dev_id,
                 std::string fstype = "ext4", std::string options = "rw") {
  return MountEntry{std::move(point),  std::move(root), std::move(dev_id),
                    std::move(fstype), "src",           std::move(options)};
}

// Puts the two file systems the units live on ahead of the case's own mounts. With 8:2 mounted at
// /persistent, the unit /persistent/ostree/data/d1 is /ostree/data/d1 inside that device, the form
// a bind mount's root takes.
std::vector<MountEntry> with_base(std::vector<MountEntry> more) {
  std::vector<MountEntry> mounts = {mount("/", "/", "8:1"), mount("/persistent", "/", "8:2")};
  mounts.insert(mounts.end(), more.begin(), more.end());
  return mounts;
}

struct UseCase {
  std::string name;
  std::optional<std::vector<MountEntry>> mounts;
  std::optional<RootIdentity> running_root;
  std::vector<UseState> expected;  // per unit of units()
  std::optional<std::size_t> booted;
  std::string unknown;
};

class MarkUnitsInUse : public ::testing::TestWithParam<UseCase> {};

TEST_P(MarkUnitsInUse, FromTheRunningRootAndTheMountTable) {
  const UseCase& c = GetParam();
  std::vector<FoundUnit> found = units();
  // A null table stands for one that could not be read, and the last argument is then the reason
  // expected back.
  const std::string unknown = mark_units_in_use(found, c.mounts ? &*c.mounts : nullptr,
                                                c.running_root, "cannot read the mount table");
  EXPECT_EQ(unknown, c.unknown);
  for (std::size_t index = 0; index < found.size(); ++index) {
    EXPECT_EQ(found[index].unit.in_use, c.expected[index]) << found[index].unit.path;
    // An empty optional equals no index, so a case without a booted unit demands that none is
    // marked.
    EXPECT_EQ(found[index].unit.deployment.booted, c.booted == index) << found[index].unit.path;
  }
}

// The device is that of the system deployments but no unit has inode 99, so this running root
// matches none of them.
const RootIdentity kOther{makedev(8, 1), 99};

// In LayerNamedThroughABindMount, /mnt/layers shows /overlay/data of 8:2, so /mnt/layers/l1/upper
// is the same directory as /persistent/overlay/data/l1/upper and l1 is in use. In
// SiblingLayerIsNoUse, d10 merely begins with the letters of d1, and the parent directory data is
// no unit. Where the table is absent or a layer is relative, units without proof of use become
// unknown rather than unused, except the pending one; a matching running root still proves a.0 in
// use.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkUnitsInUse,
    ::testing::Values(
        UseCase{"NothingInUse", with_base({}), kOther, {N, N, N, N, N, N}, {}, ""},
        UseCase{"RunningRootIsADeployment",
                with_base({}),
                RootIdentity{makedev(8, 1), 10},
                {U, N, N, N, N, N},
                0,
                ""},
        UseCase{"BootedAsABindMountOfTheDeployment",
                std::vector<MountEntry>{mount("/", kDeploy + "b.0", "8:1"),
                                        mount("/sysroot", "/", "8:1"),
                                        mount("/persistent", "/", "8:2")},
                RootIdentity{makedev(8, 1), 11},
                {N, U, N, N, N, N},
                1,
                ""},
        UseCase{"RootOverlayOverADeployment",
                std::vector<MountEntry>{
                    mount("/", "/", "0:30", "overlay",
                          "rw,lowerdir=" + kDeploy + "b.0,upperdir=/run/up,workdir=/run/work"),
                    mount("/sysroot", "/", "8:1"), mount("/persistent", "/", "8:2")},
                kOther,
                {N, U, N, N, N, N},
                1,
                ""},
        UseCase{"DataDeploymentAsLowerLayer",
                with_base({mount("/opt/merged", "/", "0:31", "overlay",
                                 "ro,lowerdir=/tmp/x:/persistent/ostree/data/d1/checkout")}),
                kOther,
                {N, N, U, N, N, N},
                {},
                ""},
        UseCase{"LayerAsUpperDirectory",
                with_base({mount("/opt/merged", "/", "0:31", "overlay",
                                 "rw,lowerdir=/usr,upperdir=/persistent/overlay/data/l1/upper,"
                                 "workdir=/persistent/overlay/data/l1/work")}),
                kOther,
                {N, N, N, N, U, N},
                {},
                ""},
        UseCase{"LayerNamedThroughABindMount",
                with_base({mount("/mnt/layers", "/overlay/data", "8:2"),
                           mount("/opt/merged", "/", "0:31", "overlay",
                                 "rw,lowerdir=/usr,upperdir=/mnt/layers/l1/upper,"
                                 "workdir=/mnt/layers/l1/work")}),
                kOther,
                {N, N, N, N, U, N},
                {},
                ""},
        UseCase{"EscapedLayerPath",
                with_base({mount("/opt/merged", "/", "0:31", "overlay",
                                 "ro,lowerdir=/persistent/ostree/snapshot/1/a\\040b")}),
                kOther,
                {N, N, N, N, N, U},
                {},
                ""},
        UseCase{
            "SiblingLayerIsNoUse",
            with_base({mount("/opt/merged", "/", "0:31", "overlay",
                             "ro,lowerdir=/persistent/ostree/data/d10:/persistent/ostree/data")}),
            kOther,
            {N, N, N, N, N, N},
            {},
            ""},
        UseCase{"PendingCleanIsLeavingWhateverUsesIt",
                with_base({mount("/opt/merged", "/", "0:31", "overlay",
                                 "ro,lowerdir=/persistent/ostree/data/d2/checkout"),
                           mount("/opt/d2", "/ostree/data/d2", "8:2")}),
                kOther,
                {N, N, N, N, N, N},
                {},
                ""},
        UseCase{"SnapshotBoundElsewhere",
                with_base({mount("/srv/snap", "/ostree/snapshot/1", "8:2")}),
                kOther,
                {N, N, N, N, N, U},
                {},
                ""},
        UseCase{
            "SnapshotBoundInsideAnotherUnit",
            with_base({mount("/persistent/ostree/data/d1/nested", "/ostree/snapshot/1", "8:2")}),
            kOther,
            {N, N, N, N, N, U},
            {},
            ""},
        UseCase{"NoMountTable",
                std::nullopt,
                RootIdentity{makedev(8, 1), 10},
                {U, Q, Q, N, Q, Q},
                0,
                "cannot read the mount table"},
        UseCase{"RelativeLayerSaysNothing",
                with_base({mount("/opt/merged", "/", "0:31", "overlay", "ro,lowerdir=lower:/usr")}),
                kOther,
                {Q, Q, Q, N, Q, Q},
                {},
                "the overlay at /opt/merged names a layer by a relative path"}),
    [](const ::testing::TestParamInfo<UseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace koru
