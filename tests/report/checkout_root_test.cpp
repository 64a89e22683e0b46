/*
 * Checks that path lookups inside a checkout directory stay inside it, whatever "..", absolute
 * links and link loops say. The parameterised tests run one small tree through both resolvers and
 * compare with fixed results. A further test runs a long list of paths through both resolvers on
 * one tree and takes the openat2 result as the expected one, so no errno is written down there.
 * The last test limits a child process to 64 descriptors to show that the user-space walk does not
 * hold one per directory level.
 */
#include "report/checkout_root.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_tree.h"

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
    // The length of a link's target is what lstat reports as its size, and the cases below rely on
    // it: "/usr/lib64" gives 10, "loop_b" 6 and "/etc/secret" 11. Changing a target here means
    // changing the size expected there.
    tree.link("checkout/lib64", "/usr/lib64");
    // Both ".." must stop at the checkout, so the link stands for "outside" within it. No such
    // entry exists there, hence ENOENT for "up/secret" rather than the 999-byte file.
    tree.link("checkout/up", "../../outside");
    tree.link("checkout/loop_a", "loop_b");
    tree.link("checkout/loop_b", "loop_a");
    tree.link("checkout/abs_file", "/etc/secret");
    tree.link("checkout/dot", ".");
    tree.file("checkout/plain", "x");
  }

  // The parameter goes straight to CheckoutRoot::open: true asks for openat2, false for the
  // user-space walk, matching the names given at the instantiation.
  CheckoutRoot open() const { return CheckoutRoot::open(tree.path("checkout"), GetParam()); }

  TempTree tree;
};

// A final link is not followed, but links before it are. So "loop_a" succeeds with the link's own
// size of 6, while "loop_a/x" has to pass through the loop and ends in ELOOP.
TEST_P(CheckoutRootTest, ResolvesEveryPathInsideTheCheckout) {
  CheckoutRoot root = open();
  ASSERT_TRUE(root.valid());
  const struct {
    // The case with a NUL byte passes its length, 8, explicitly; built from the bare literal, the
    // view would end at "with" and test a missing file instead of EINVAL.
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
    // The status is read only on success, as a failed lookup need not have filled it. The size 0
    // in the failing cases is therefore never compared.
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
  // An absolute link in the middle of the path: "usr/var" has to lead to the checkout's own var,
  // where the directory was just made, and not to the host's /var.
  tree.link("checkout/usr/var", "/var");
  CheckoutRoot root = open();
  UniqueFd fd = root.resolve_following("usr/var/lib/dpkg/info");
  ASSERT_TRUE(fd.valid());
  struct stat status;
  ASSERT_EQ(::fstat(fd.get(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // Here the final link has to be followed, so the loop yields no descriptor, whereas lstat_within
  // accepts the same path and reports the link itself.
  EXPECT_FALSE(root.resolve_following("loop_a").valid());
}

TEST_P(CheckoutRootTest, MissingCheckoutIsInvalid) {
  EXPECT_FALSE(CheckoutRoot::open(tree.path("nothing"), GetParam()).valid());
  // A regular file cannot serve as a checkout root, so opening it gives an invalid root just as a
  // missing path does.
  EXPECT_FALSE(CheckoutRoot::open(tree.path("checkout/plain"), GetParam()).valid());
}

// A path repeating "d/" `depth` times.
std::string deep_path(int depth) {
  // The result keeps its trailing slash, so a file name can be appended directly; 1100 levels take
  // 2200 bytes, which still fits in one path the kernel accepts.
  std::string path;
  for (int i = 0; i < depth; ++i) {
    path += "d/";
  }
  return path;
}

// Creates "checkout/" + deep_path(depth) + "f" of `size` bytes, a directory
// at a time (std::filesystem::create_directories gives up on such depths).
void make_deep_file(const TempTree& tree, int depth, off_t size) {
  std::string path = tree.path("checkout");
  // One caller has already put files in the checkout and the other starts with an empty tree, so
  // an existing directory is fine here. The "d" levels below must be new. A failed ASSERT leaves
  // only this helper, and the calling test runs on.
  ASSERT_TRUE(::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST);
  for (int i = 0; i < depth; ++i) {
    path += "/d";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << i;
  }
  path += "/f";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Setting the length gives the file its size without writing any data.
  EXPECT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// What one resolution gave: an errno value, or the object reached.
struct Outcome {
  // On failure the other fields stay zero, so two outcomes with the same errno compare equal; on
  // success the error is 0 and device, inode and mode together identify the object.
  int error = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  if (outcome.error != 0) {
    return out << "errno " << outcome.error;
  }
  // The mode is printed in octal and the stream then set back to decimal, or later numbers in the
  // same failure message would come out in octal too.
  return out << "inode " << outcome.ino << " mode " << std::oct << outcome.mode << std::dec;
}

Outcome outcome_of(int error, const struct stat& status) {
  // The status is touched only when the error is 0, because callers pass it uninitialised after a
  // failed lookup.
  return error != 0 ? Outcome{error} : Outcome{0, status.st_dev, status.st_ino, status.st_mode};
}

Outcome lstat_outcome(CheckoutRoot& root, std::string_view path) {
  struct stat status;
  const int error = root.lstat_within(path, status);
  return outcome_of(error, status);
}

Outcome follow_outcome(CheckoutRoot& root, std::string_view path) {
  const UniqueFd fd = root.resolve_following(path);
  struct stat status;
  // A failed resolve_following is told by an invalid descriptor with the reason in errno, so errno
  // is read before any other system call can overwrite it.
  const int error = !fd.valid() ? errno : ::fstat(fd.get(), &status) == 0 ? 0 : errno;
  return outcome_of(error, status);
}

bool kernel_has_openat2() {
  // Zero-initialising matters: the kernel rejects an open_how whose unused fields are not zero.
  // Any failure counts as no openat2, including a sandbox that forbids the call.
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
  if (fd < 0) {
    return false;
  }
  ::close(static_cast<int>(fd));
  return true;
}

// The user-space walk against the kernel's openat2 on the same tree: every
// path must give the same error or the same object, with and without
// following a final link.
TEST(CheckoutRootResolvers, UserSpaceWalkAgreesWithOpenat2) {
  if (!kernel_has_openat2()) {
    GTEST_SKIP() << "this kernel has no openat2 to compare against";
  }
  TempTree tree;
  tree.sized("outside/secret", 999);
  tree.sized("checkout/usr/bin/tool", 100);
  tree.sized("checkout/usr/bin/other", 200);
  tree.sized("checkout/usr/lib64/libc.so", 300);
  tree.sized("checkout/etc/conf", 5);
  make_deep_file(tree, 1100, 7);
  tree.link("checkout/etclink", "/etc");
  tree.link("checkout/etcrel", "etc");
  // Targets ending in "/" or "/." demand a directory once the link is followed. "etc/" satisfies
  // that, "usr/bin/tool/" does not, and the walk has to carry the demand over from the link's text
  // to the object it reaches.
  tree.link("checkout/etcslash", "etc/");
  tree.link("checkout/toolslash", "usr/bin/tool/");
  tree.link("checkout/tooldot", "usr/bin/tool/.");
  tree.link("checkout/lib64", "/usr/lib64");
  tree.link("checkout/usr/bin/up", "../../../../outside");
  tree.link("checkout/abs_file", "/etc/conf");
  tree.link("checkout/dot", ".");
  tree.link("checkout/dotdot", "..");
  tree.link("checkout/root_link", "/");
  tree.link("checkout/root_dotdot", "/../..");
  tree.link("checkout/loop_a", "loop_b");
  tree.link("checkout/loop_b", "loop_a/");
  tree.link("checkout/self", "self");
  tree.link("checkout/missing_link", "nowhere");
  tree.link("checkout/missing_dir_link", "nowhere/");
  // c0 -> c1 -> ... -> c40 -> usr/bin: c1 takes 40 links, c0 one too many.
  for (int i = 0; i < 40; ++i) {
    tree.link("checkout/c" + std::to_string(i), "c" + std::to_string(i + 1));
  }
  tree.link("checkout/c40", "usr/bin");
  tree.link("checkout/deep_link", "/" + deep_path(1100));
  // One byte above the 255 that Linux file systems allow for a name, so the walk has to fail as
  // the kernel does even though no such entry exists.
  const std::string long_name(256, 'n');

  // Only the inputs are listed. To cover another corner of path resolution, add a path here and,
  // if needed, a link above; the kernel supplies the expected outcome.
  const std::vector<std::string> paths = {
      "",
      ".",
      "..",
      "/",
      "//",
      "/..",
      "../..",
      "./.",
      "usr",
      "usr/",
      "usr//",
      "usr/.",
      "usr/..",
      "usr/bin/tool",
      "usr/bin/tool/",
      "usr/bin/tool/.",
      "usr/bin/tool/..",
      "usr/bin/tool//",
      "usr/bin/other/.",
      "usr/bin/tool/x",
      "usr/bin/./tool",
      "./usr/./bin/./tool",
      "//usr//bin//tool",
      "usr/bin/../bin/tool",
      "usr/bin/../../../../usr/bin/tool",
      "../../../usr/bin/tool",
      "/../usr/bin/tool",
      "etclink",
      "etclink/",
      "etclink/.",
      "etclink/..",
      "etclink/conf",
      "etclink/conf/",
      "etcrel",
      "etcrel/",
      "etcrel/../usr/bin/tool",
      "etcslash",
      "etcslash/",
      "etcslash/conf",
      "toolslash",
      "toolslash/",
      "toolslash/x",
      "tooldot",
      "tooldot/",
      "lib64",
      "lib64/",
      "lib64/libc.so",
      "lib64/../bin/tool",
      "lib64/../../../usr/bin/tool",
      "usr/bin/up",
      "usr/bin/up/",
      "usr/bin/up/secret",
      "abs_file",
      "abs_file/",
      "abs_file/x",
      "dot",
      "dot/",
      "dot/dot/usr/bin/tool",
      "dotdot",
      "dotdot/",
      "dotdot/usr",
      "root_link",
      "root_link/",
      "root_link/usr/bin/tool",
      "root_link/../../usr",
      "root_dotdot",
      "root_dotdot/etc/conf",
      "loop_a",
      "loop_a/",
      "loop_a/x",
      "loop_b",
      "self",
      "self/",
      "missing",
      "missing/",
      "missing/.",
      "missing/..",
      "usr/missing/..",
      "missing_link",
      "missing_link/",
      "missing_dir_link",
      "missing_dir_link/",
      "c0",
      "c0/",
      "c0/tool",
      "c1",
      "c1/",
      "c1/tool",
      "c1/tool/",
      "c40/../etc",
      long_name,
      "usr/" + long_name + "/x",
      deep_path(1100) + "f",
      deep_path(1100) + "f/",
      deep_path(1100),
      deep_path(1100) + std::string(1100 * 3, '.'),
      "deep_link",
      "deep_link/f",
      "deep_link/" + std::string(3 * 1100, '.'),
      // Too long for the kernel to copy, with and without a short parent.
      "usr/" + std::string(4200, '/') + "bin/tool",
      std::string(4100, '/') + "etc",
  };
  for (const bool follow : {false, true}) {
    CheckoutRoot kernel = CheckoutRoot::open(tree.path("checkout"), true);
    CheckoutRoot user_space = CheckoutRoot::open(tree.path("checkout"), false);
    ASSERT_TRUE(kernel.valid() && user_space.valid());
    for (const std::string& path : paths) {
      // Some paths run to thousands of bytes, so failure messages show only the first 60.
      const std::string shown = path.size() > 60 ? path.substr(0, 60) + "..." : path;
      if (follow) {
        EXPECT_EQ(follow_outcome(user_space, path), follow_outcome(kernel, path))
            << "following: " << shown;
      } else {
        EXPECT_EQ(lstat_outcome(user_space, path), lstat_outcome(kernel, path)) << shown;
      }
    }
  }
}

TEST(CheckoutRootResolvers, UserSpaceWalkHoldsFewHandles) {
  TempTree tree;
  make_deep_file(tree, 1100, 7);
  CheckoutRoot root = CheckoutRoot::open(tree.path("checkout"), false);
  ASSERT_TRUE(root.valid());
  // In a child whose descriptors above the first 64 cannot be opened.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const struct rlimit limit = {64, 64};
    // Exit code 2 means the limit could not be set, 1 that a lookup failed. Leaving through _exit
    // skips destructors and exit handlers, which belong to the parent.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      ::_exit(2);
    }
    struct stat status;
    const std::string file = deep_path(1100) + "f";
    // With 1100 levels and 64 descriptors, a walk keeping every parent open would run out. The
    // last lookup climbs two levels from the bottom and descends again, so ".." must also work
    // without kept parents.
    const bool found = root.lstat_within(file, status) == 0 && status.st_size == 7 &&
                       root.resolve_following(file).valid() &&
                       root.lstat_within(deep_path(1100) + "../../d/d/f", status) == 0;
    ::_exit(found ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Resolvers, CheckoutRootTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "user_space"; });

}  // namespace
}  // namespace koru
