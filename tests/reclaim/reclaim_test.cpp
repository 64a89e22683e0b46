#include "reclaim/reclaim.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "../report/temp_tree.h"
#include "scanner/walk.h"

namespace koru {
namespace {

using testing::TempTree;

ByteCounts size_of(const std::string& path) {
  struct stat metadata;
  EXPECT_EQ(::lstat(path.c_str(), &metadata), 0) << path;
  return ByteCounts{static_cast<std::uint64_t>(metadata.st_blocks) * 512,
                    static_cast<std::uint64_t>(metadata.st_size)};
}

ByteCounts sum(std::initializer_list<ByteCounts> parts) {
  ByteCounts total;
  for (const ByteCounts& part : parts) {
    total.add(part);
  }
  return total;
}

class RunReclaim : public ::testing::Test {
 protected:
  void SetUp() override {
    t.file("sys/a.0/usr/only-a", std::string(5000, 'a'));
    t.file("sys/a.0/usr/shared", std::string(9000, 's'));
    t.file("sys/a.0/usr/in-repo", std::string(13000, 'r'));
    t.file("sys/a.0/usr/twice", std::string(100, 't'));
    hard("sys/a.0/usr/twice", "sys/a.0/etc/twice-again");
    t.dir("sys/b.0/usr");
    hard("sys/a.0/usr/shared", "sys/b.0/usr/shared");
    t.file("sys/b.0/usr/only-b", std::string(20000, 'b'));
    t.file("sys/a.0.origin", "origin");
    t.link("sys/link", "a.0");
    t.dir("repo/objects/aa");
    hard("sys/a.0/usr/shared", "repo/objects/aa/1.file");
    hard("sys/a.0/usr/in-repo", "repo/objects/aa/2.file");
    t.file("repo/objects/aa/3.file", "only in the repository");
    t.file("data/d1/checkout/usr/lib/big", std::string(30000, 'd'));
    t.file("home/user/keep", std::string(7000, 'h'));
    hard("home/user/keep", "data/d1/checkout/usr/lib/kept-elsewhere");
    t.file("data/d2/pending_clean_flag");
    t.file("data/status.list", "d1\n");
    t.file("layer/old.bak/x", std::string(3000, 'o'));
    hard("layer/old.bak/x", "layer/layer-1/x");
    t.file("layer/layer-1/y", std::string(4000, 'y'));

    layout.system_deploy = t.path("sys");
    layout.data_deploy = t.path("data");
    layout.layer = t.path("layer/");
    layout.snapshot = t.path("snapshot");
    layout.repository = t.path("repo");
    layout.running_root = t.path("sys/a.0");
    struct stat metadata;
    ASSERT_EQ(::stat(t.root().c_str(), &metadata), 0);
    const std::string dev = dev_id_text(metadata.st_dev);
    t.file("mountinfo", "20 1 " + dev + " / / rw - tmpfs tmp rw\n" +  //
                            "21 20 " + dev + " " + t.path("data/d1/checkout") +
                            " /opt/d1 rw - tmpfs tmp rw\n" +  //
                            "22 20 " + dev + " " + t.path("data/d2") +
                            " /opt/d2 rw - tmpfs tmp rw\n");
    layout.mountinfo = t.path("mountinfo");
  }

  void hard(const std::string& from, const std::string& to) {
    t.dir(std::filesystem::path(to).parent_path().string());
    ASSERT_EQ(::link(t.path(from).c_str(), t.path(to).c_str()), 0) << to;
  }

  ByteCounts at(const std::string& relative) { return size_of(t.path(relative)); }

  TempTree t;
  ReclaimLayout layout;
};

TEST_F(RunReclaim, ChargesEveryUnitFromItsLinks) {
  Result<ReclaimResult> result = run_reclaim(layout);
  ASSERT_TRUE(result.ok()) << result.error().message;
  std::map<std::string, ReclaimUnit> units;
  for (const ReclaimUnit& unit : result->units) {
    units[unit.path.substr(t.root().size() + 1)] = unit;
  }
  ASSERT_EQ(units.size(), 6u);

  const ReclaimUnit& a = units["sys/a.0"];
  EXPECT_EQ(a.kind, UnitKind::system_deployment);
  EXPECT_TRUE(a.in_use);
  EXPECT_EQ(a.files, 5u);
  EXPECT_EQ(a.referenced, sum({at("sys/a.0/usr/only-a"), at("sys/a.0/usr/shared"),
                               at("sys/a.0/usr/in-repo"), at("sys/a.0/usr/twice")}));
  EXPECT_EQ(a.exclusive,
            sum({at("sys/a.0/usr/only-a"), at("sys/a.0/usr/in-repo"), at("sys/a.0/usr/twice")}));

  const ReclaimUnit& b = units["sys/b.0"];
  EXPECT_FALSE(b.in_use);
  EXPECT_EQ(b.files, 2u);
  EXPECT_EQ(b.referenced, sum({at("sys/b.0/usr/shared"), at("sys/b.0/usr/only-b")}));
  EXPECT_EQ(b.exclusive, at("sys/b.0/usr/only-b"));

  const ReclaimUnit& d1 = units["data/d1"];
  EXPECT_EQ(d1.kind, UnitKind::data_deployment);
  EXPECT_TRUE(d1.in_use);
  EXPECT_EQ(d1.referenced, sum({at("data/d1/checkout/usr/lib/big"), at("home/user/keep")}));
  EXPECT_EQ(d1.exclusive, at("data/d1/checkout/usr/lib/big"));
  EXPECT_FALSE(units["data/d2"].in_use) << "a pending-clean marker means the deployment is leaving";

  const ReclaimUnit& old = units["layer/old.bak"];
  EXPECT_EQ(old.kind, UnitKind::layer);
  EXPECT_TRUE(old.backup);
  EXPECT_EQ(old.exclusive, ByteCounts{});
  const ReclaimUnit& layer = units["layer/layer-1"];
  EXPECT_FALSE(layer.backup);
  EXPECT_EQ(layer.exclusive, at("layer/layer-1/y"));

  ASSERT_TRUE(result->repository.has_value());
  EXPECT_EQ(result->repository->files, 3u);
  // Everything not in use: b, d2, both layers (and what the layers share).
  EXPECT_EQ(result->removable, sum({at("sys/b.0/usr/only-b"), at("data/d2/pending_clean_flag"),
                                    at("layer/old.bak/x"), at("layer/layer-1/y")}));
  for (std::size_t i = 1; i < result->units.size(); ++i) {
    EXPECT_GE(result->units[i - 1].exclusive.physical, result->units[i].exclusive.physical);
  }
}

TEST_F(RunReclaim, MissingBasesAndRepositoryAreAbsent) {
  layout.system_deploy = t.path("none");
  layout.repository = t.path("none");
  layout.mountinfo = t.path("none");
  Result<ReclaimResult> result = run_reclaim(layout);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->units.size(), 4u);
  EXPECT_FALSE(result->repository.has_value());
  for (const ReclaimUnit& unit : result->units) {
    EXPECT_FALSE(unit.in_use) << unit.path;
  }
}

TEST_F(RunReclaim, BaseThroughAFileIsMissing) {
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
  EXPECT_EQ(result->units.size(), 6u);
}

}  // namespace
}  // namespace koru
