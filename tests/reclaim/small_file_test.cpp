#include "reclaim/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "../support/temp_tree.h"

namespace koru {
namespace {

constexpr std::size_t kLimit = 100;

// Every kind of name a small file may turn out to be. A FIFO, with or
// without a writer that never writes, would stall a blocking open or read
// for ever; the alarm ends the test instead of the suite.
TEST(ReadSmallFile, ReadsOnlySmallRegularFiles) {
  testing::TempTree t;
  t.file("empty");
  t.file("limit", std::string(kLimit, 'x'));
  t.file("over", std::string(kLimit + 1, 'x'));
  t.file("large", std::string(70000, 'x'));
  t.dir("directory");
  t.link("link", t.path("limit"));
  ASSERT_EQ(::mkfifo(t.path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(t.path("fifo-with-writer").c_str(), 0600), 0);
  const int writer = ::open(t.path("fifo-with-writer").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const bool device = ::mknod(t.path("device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  const struct {
    const char* name;
    SmallFileStatus status;
    std::size_t size;
    std::string problem;
  } cases[] = {
      {"empty", SmallFileStatus::read, 0, ""},
      {"limit", SmallFileStatus::read, kLimit, ""},
      {"over", SmallFileStatus::too_large, 0, "larger than 100 bytes"},
      {"large", SmallFileStatus::too_large, 0, "larger than 100 bytes"},
      {"missing", SmallFileStatus::missing, 0, "No such file or directory (os error 2)"},
      {"directory", SmallFileStatus::not_regular, 0, "not a regular file"},
      {"link", SmallFileStatus::not_regular, 0, "not a regular file"},
      {"fifo", SmallFileStatus::not_regular, 0, "not a regular file"},
      {"fifo-with-writer", SmallFileStatus::not_regular, 0, "not a regular file"},
      {"device", SmallFileStatus::not_regular, 0, "not a regular file"},
  };
  const int directory = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  ::alarm(20);
  for (const auto& [name, status, size, problem] : cases) {
    if (std::string(name) == "device" && !device) {
      continue;  // no right to make a device node here
    }
    for (const int at : {directory, AT_FDCWD}) {
      const std::string path = at == AT_FDCWD ? t.path(name) : name;
      const SmallFile file = read_small_file(at, path.c_str(), kLimit);
      EXPECT_EQ(file.status, status) << name;
      EXPECT_EQ(file.bytes.size(), size) << name;
      EXPECT_EQ(small_file_problem(file, kLimit), problem) << name;
    }
  }
  ::alarm(0);
  ::close(directory);
  ::close(writer);
}

}  // namespace
}  // namespace koru
