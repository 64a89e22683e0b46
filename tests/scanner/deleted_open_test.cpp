#include "scanner/deleted_open.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace koru {
namespace {

TEST(DeletedFileName, DropsOnlyTheKernelsSuffix) {
  EXPECT_EQ(deleted_file_name("/var/log/app.log (deleted)"), "/var/log/app.log");
  EXPECT_EQ(deleted_file_name("/var/log/app.log"), "/var/log/app.log");
  EXPECT_EQ(deleted_file_name("/a (deleted) (deleted)"), "/a (deleted)");
  EXPECT_EQ(deleted_file_name(" (deleted)"), "");
  EXPECT_EQ(deleted_file_name("(deleted)"), "(deleted)");
}

// This process holds a deleted file open and mapped: the /proc pass finds it
// once, with this process as its one holder.
TEST(FindDeletedOpen, FindsAFileThisProcessHoldsOnce) {
  char name[] = "/tmp/koru-deleted-open-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  const std::string data(1 << 16, 'x');
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  void* mapped = ::mmap(nullptr, data.size(), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  ASSERT_EQ(::unlink(name), 0);
  struct stat metadata;
  ASSERT_EQ(::fstat(fd, &metadata), 0);

  const DeletedOpenScan scan = find_deleted_open("/proc", {metadata.st_dev});
  // Shared out over threads, the processes give the same files.
  const DeletedOpenScan threaded = find_deleted_open("/proc", {metadata.st_dev}, 8);
  ::munmap(mapped, data.size());
  ::close(fd);

  ASSERT_TRUE(scan.checked);
  ASSERT_TRUE(scan.files.contains(metadata.st_dev));
  int found = 0;
  for (const DeletedOpenFile& file : scan.files.at(metadata.st_dev)) {
    if (file.path != name) {
      continue;
    }
    ++found;
    EXPECT_EQ(file.logical_bytes, data.size());
    EXPECT_EQ(file.physical_bytes, static_cast<std::uint64_t>(metadata.st_blocks) * 512);
    ASSERT_EQ(file.holders.size(), 1u);
    EXPECT_EQ(file.holders[0].pid, ::getpid());
    EXPECT_EQ(file.holders[0].uid, ::getuid());
  }
  EXPECT_EQ(found, 1);
  // Other processes come and go between the two passes: only this one's
  // file is compared.
  const auto ours = [&](const DeletedOpenScan& pass) {
    std::vector<DeletedOpenFile> kept;
    for (const DeletedOpenFile& file : pass.files.at(metadata.st_dev)) {
      if (file.path == name) {
        kept.push_back(file);
      }
    }
    return kept;
  };
  ASSERT_TRUE(threaded.files.contains(metadata.st_dev));
  EXPECT_EQ(ours(threaded), ours(scan));
  // Another device: nothing of it.
  EXPECT_FALSE(find_deleted_open("/proc", {metadata.st_dev + 1}).files.contains(metadata.st_dev));
}

TEST(FindDeletedOpen, WithoutAProcessTableNothingIsChecked) {
  const DeletedOpenScan scan = find_deleted_open("/nonexistent/proc", {0});
  EXPECT_FALSE(scan.checked);
  EXPECT_TRUE(scan.files.empty());
}

}  // namespace
}  // namespace koru
