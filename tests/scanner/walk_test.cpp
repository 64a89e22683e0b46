#include "scanner/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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

TEST(VisitedInodesTest, LargeInodeNumbersAreNotTruncated) {
  VisitedInodes visited;
  const ino_t large = (ino_t{1} << 32) + 5;
  EXPECT_TRUE(visited.insert(5));
  EXPECT_FALSE(visited.insert(5));
  EXPECT_TRUE(visited.insert(large));
  EXPECT_FALSE(visited.insert(large));
  EXPECT_TRUE(visited.insert(0xffffffff));
  EXPECT_FALSE(visited.insert(0xffffffff));
}

TEST(ScanFilesPercentTest, Formula) {
  // Third root of weight 120, total weight 200, 100000 files into it.
  EXPECT_NEAR(scan_files_percent(100000, 120, 2000, 2, 200), 34.5, 1e-9);
  EXPECT_DOUBLE_EQ(scan_files_percent(0, 12, 2000, 0, 100), 10.0);
  // The expected count caps at 95 % and small weights expect 6 batches.
  EXPECT_DOUBLE_EQ(scan_files_percent(1000000, 10, 2000, 0, 10), 10.0 + 70.0 * 0.95);
  EXPECT_DOUBLE_EQ(scan_files_percent(6000, 2, 2000, 0, 2), 10.0 + 70.0 * 0.5);
  EXPECT_DOUBLE_EQ(scan_files_percent(0, 12, 2000, 30, 100), 80.0);
}

class WalkRootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/koru-walk.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
    struct stat metadata;
    ASSERT_EQ(::stat(m_dir.c_str(), &metadata), 0);
    m_partitions = {partition(m_dir, dev_id_text(metadata.st_dev))};
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string path(const std::string& relative) const { return m_dir + "/" + relative; }
  void make_file(const std::string& relative, std::size_t size) const {
    std::ofstream(path(relative)) << std::string(size, 'x');
  }
  ByteCounts bytes_of(const std::string& relative) const {
    struct stat metadata;
    EXPECT_EQ(::stat(path(relative).c_str(), &metadata), 0);
    return {static_cast<std::uint64_t>(metadata.st_blocks) * 512,
            static_cast<std::uint64_t>(metadata.st_size)};
  }

  std::string m_dir;
  std::vector<PartitionUsage> m_partitions;
};

TEST_F(WalkRootsTest, ChargesEachFileOnceToTheFirstRootAndReportsProgress) {
  ASSERT_TRUE(std::filesystem::create_directories(path("r1/sub")));
  ASSERT_TRUE(std::filesystem::create_directories(path("empty/dir")));
  make_file("r1/a", 5000);
  make_file("r1/b", 10);
  ASSERT_EQ(::link(path("r1/a").c_str(), path("r1/sub/a2").c_str()), 0);
  ASSERT_EQ(::link(path("r1/a").c_str(), path("r1/sub/a3").c_str()), 0);
  const int sparse = ::open(path("r1/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::ftruncate(sparse, 1 << 30), 0);
  ASSERT_EQ(::pwrite(sparse, "x", 1, 0), 1);
  ::close(sparse);
  ASSERT_EQ(::symlink("a", path("r1/link").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("r1/fifo").c_str(), 0644), 0);

  const std::vector<std::string> roots = {path("r1"), path("r1/sub"), path("empty")};
  ScanOptions options;
  options.file_batch = 2;
  std::vector<ProgressEvent> events;
  ProgressEmitter emitter([&](ProgressEvent event) { events.push_back(std::move(event)); },
                          std::chrono::steady_clock::now());
  ScanTally tally = make_scan_tally(m_partitions);
  ASSERT_TRUE(walk_roots(roots, root_weights(roots), m_partitions, options, tally, emitter));

  ByteCounts expected;
  for (const char* file : {"r1/a", "r1/b", "r1/sparse"}) {
    expected.add(bytes_of(file));
  }
  EXPECT_EQ(bytes_of("r1/sparse").logical, 1u << 30);
  EXPECT_LT(bytes_of("r1/sparse").physical, 1u << 20);
  const std::size_t other = category_index(Category::other);
  EXPECT_EQ(tally.scanned_files, 7u);
  EXPECT_EQ(tally.category_totals[other], expected);
  EXPECT_EQ(tally.partition_category_totals.at(m_dir)[other], expected);
  ASSERT_EQ(tally.roots.size(), 3u);
  EXPECT_EQ(tally.roots[0].path, roots[0]);
  EXPECT_EQ(tally.roots[0].bytes, expected);
  EXPECT_EQ(tally.roots[0].files, 5u);
  EXPECT_EQ(tally.roots[0].mount, m_dir);
  EXPECT_EQ(tally.roots[1].bytes, ByteCounts{});
  EXPECT_EQ(tally.roots[1].files, 2u);
  EXPECT_EQ(tally.roots[1].mount, m_dir);
  EXPECT_EQ(tally.roots[2].files, 0u);
  EXPECT_EQ(tally.roots[2].mount, "");
  ASSERT_EQ(tally.other_dirs.size(), 1u);
  EXPECT_EQ(tally.other_dirs.at(path("r1")).bytes, expected);
  EXPECT_EQ(tally.other_dirs.at(path("r1")).mount, m_dir);

  std::vector<std::string> stages;
  std::vector<std::uint64_t> file_counts;
  for (const ProgressEvent& event : events) {
    stages.push_back(event.stage);
    if (event.stage == "scan_files") {
      file_counts.push_back(event.done);
    }
  }
  EXPECT_EQ(stages,
            (std::vector<std::string>{"scan_root_start", "scan_files", "scan_files",
                                      "scan_root_done", "scan_root_start", "scan_files",
                                      "scan_root_done", "scan_root_start", "scan_root_done"}));
  EXPECT_EQ(file_counts, (std::vector<std::uint64_t>{2, 4, 6}));
  EXPECT_EQ(events.back().done, 3u);
  EXPECT_EQ(events.back().total, 3);
  EXPECT_DOUBLE_EQ(events.back().percent, 80.0);
}

TEST_F(WalkRootsTest, MountOutsideThePartitionsIsChargedToTheSlashPartitionOrNowhere) {
  make_file("f", 100);
  for (const bool with_slash : {false, true}) {
    std::vector<PartitionUsage> partitions = {partition("/elsewhere", "999:999")};
    if (with_slash) {
      partitions.insert(partitions.begin(), partition("/", "998:998"));
    }
    ScanOptions options;
    ProgressEmitter emitter(ProgressSink{}, std::chrono::steady_clock::now());
    ScanTally tally = make_scan_tally(partitions);
    const std::vector<std::string> roots = {path("f")};
    ASSERT_TRUE(walk_roots(roots, {}, partitions, options, tally, emitter));
    const std::size_t other = category_index(Category::other);
    EXPECT_EQ(tally.category_totals[other], bytes_of("f"));
    EXPECT_EQ(tally.partition_category_totals.at("/elsewhere")[other], ByteCounts{});
    EXPECT_EQ(tally.partition_category_totals.count("/"), with_slash ? 1u : 0u);
    if (with_slash) {
      EXPECT_EQ(tally.partition_category_totals.at("/")[other], bytes_of("f"));
    }
    EXPECT_EQ(tally.roots.at(0).mount, "/");
    // The key of a file charged to "/" is its first-level directory.
    EXPECT_EQ(tally.other_dirs.begin()->first, "/tmp");
  }
}

TEST_F(WalkRootsTest, CancelFlagStopsTheScan) {
  ASSERT_TRUE(std::filesystem::create_directories(path("r")));
  for (int i = 0; i < 10; ++i) {
    make_file("r/f" + std::to_string(i), 1);
  }
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  ScanOptions options;
  options.file_batch = 3;
  options.cancel = cancel;
  int file_events = 0;
  ProgressEmitter emitter(
      [&](ProgressEvent event) {
        if (event.stage == "scan_files") {
          ++file_events;
          cancel->store(true);
        }
      },
      std::chrono::steady_clock::now());
  ScanTally tally = make_scan_tally(m_partitions);
  const std::vector<std::string> roots = {path("r"), path("r")};
  const Result<void> walked = walk_roots(roots, {}, m_partitions, options, tally, emitter);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().message, "scan cancelled");
  EXPECT_EQ(file_events, 1);
  EXPECT_TRUE(tally.roots.empty());
}

}  // namespace
}  // namespace koru
