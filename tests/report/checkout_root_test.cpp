#include "report/checkout_root.h"

#include <errno.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "temp_tree.h"

namespace koru {
namespace {

using testing::TempTree;

// Both resolvers: the kernel's openat2 and the user-space walk for old kernels.
class CheckoutRootTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Outside the checkout: a file that must never be seen through it.
    tree.sized("outside/secret", 999);
    tree.sized("checkout/usr/lib64/libc.so", 100);
    tree.sized("checkout/etc/secret", 5);
    tree.link("checkout/lib64", "/usr/lib64");
    tree.link("checkout/up", "../../outside");
    tree.link("checkout/loop_a", "loop_b");
    tree.link("checkout/loop_b", "loop_a");
    tree.link("checkout/abs_file", "/etc/secret");
    tree.link("checkout/dot", ".");
    tree.file("checkout/plain", "x");
  }

  CheckoutRoot open() const { return CheckoutRoot::open(tree.path("checkout"), GetParam()); }

  TempTree tree;
};

TEST_P(CheckoutRootTest, ResolvesEveryPathInsideTheCheckout) {
  CheckoutRoot root = open();
  ASSERT_TRUE(root.valid());
  const struct {
    std::string_view path;
    int error;
    off_t size;  // -1 for a directory
  } cases[] = {
      {"usr/lib64/libc.so", 0, 100},
      {"lib64/libc.so", 0, 100},                  // absolute link in a parent stays inside
      {"lib64", 0, 10},                           // last component: the link itself
      {"../../../../usr/lib64/libc.so", 0, 100},  // ".." stops at the checkout
      {"usr/../../outside/secret", ENOENT, 0},
      {"up/secret", ENOENT, 0},  // relative link climbing out
      {"abs_file", 0, 11},
      {"dot/dot/plain", 0, 1},
      {"loop_a/x", ELOOP, 0},
      {"loop_a", 0, 6},
      {"plain/x", ENOTDIR, 0},
      {"missing", ENOENT, 0},
      {"", 0, -1},
      {"usr/", 0, -1},
      {std::string_view("with\0nul", 8), EINVAL, 0},
  };
  for (const auto& c : cases) {
    const std::string_view path = c.path;
    struct stat status;
    const int error = root.lstat_within(path, status);
    EXPECT_EQ(error, c.error) << path;
    if (error == 0 && c.size >= 0) {
      EXPECT_EQ(status.st_size, c.size) << path;
    }
    if (error == 0 && c.size < 0) {
      EXPECT_TRUE(S_ISDIR(status.st_mode)) << path;
    }
  }
}

TEST_P(CheckoutRootTest, FollowsFinalLinkWhenAsked) {
  tree.dir("checkout/var/lib/dpkg/info");
  tree.link("checkout/usr/var", "/var");
  CheckoutRoot root = open();
  UniqueFd fd = root.resolve_following("usr/var/lib/dpkg/info");
  ASSERT_TRUE(fd.valid());
  struct stat status;
  ASSERT_EQ(::fstat(fd.get(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_FALSE(root.resolve_following("loop_a").valid());
}

TEST_P(CheckoutRootTest, MissingCheckoutIsInvalid) {
  EXPECT_FALSE(CheckoutRoot::open(tree.path("nothing"), GetParam()).valid());
  EXPECT_FALSE(CheckoutRoot::open(tree.path("checkout/plain"), GetParam()).valid());
}

INSTANTIATE_TEST_SUITE_P(Resolvers, CheckoutRootTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "user_space"; });

}  // namespace
}  // namespace koru
