/*
 * Runs walk_roots over real directory trees in a temporary directory and checks the tallies,
 * progress events, cancelling and kept tree it produces. The fixture supplies the tree and one
 * partition carrying that tree's device id. A test makes files, builds a tally with
 * make_scan_tally and hands it with an emitter to walk_roots, then reads both. Expected values
 * come from stat on the files, from a run with one worker, or from a separate recursive walk. The
 * rule behind them is that an inode's bytes are charged once, to the first root that reaches it.
 */
#include "scanner/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_tree.h"
#include "domain/mount_table.h"

namespace koru {
namespace {

// Fills in a mount, a device id and the root, leaving the rest of PartitionUsage at its defaults.
// The mount given here is the key the tests later look up in partition_category_totals.
PartitionUsage partition(std::string mount, std::string dev_id) {
  PartitionUsage usage;
  usage.mount = std::move(mount);
  usage.dev_id = std::move(dev_id);
  usage.root = "/";
  return usage;
}

// The scan covers the span from 10 to 80 percent. In the first case 100000 files are 50 batches of
// 2000; 34.5 is 10 + 70 * 70/200, which fits those 50 plus 10 for each of the two roots before it.
TEST(ScanFilesPercentTest, Formula) {
  // Third root of weight 120, total weight 200, 100000 files into it.
  EXPECT_NEAR(scan_files_percent(100000, 120, 2000, 2, 200), 34.5, 1e-9);
  // No files and no earlier roots give the bottom of the span.
  EXPECT_DOUBLE_EQ(scan_files_percent(0, 12, 2000, 0, 100), 10.0);
  // The expected count caps at 95 % and small weights expect 6 batches.
  EXPECT_DOUBLE_EQ(scan_files_percent(1000000, 10, 2000, 0, 10), 10.0 + 70.0 * 0.95);
  // 6000 files are 3 batches of 2000; against the minimum of 6 expected batches that is one half,
  // although the weight is 2.
  EXPECT_DOUBLE_EQ(scan_files_percent(6000, 2, 2000, 0, 2), 10.0 + 70.0 * 0.5);
  // The result is held at 80, the top of the span, when the earlier roots alone outweigh the
  // total.
  EXPECT_DOUBLE_EQ(scan_files_percent(0, 12, 2000, 30, 100), 80.0);
}

class WalkRootsTest : public ::testing::Test {
 protected:
  // The partition must carry the device id of the test directory, since the tests expect files
  // made there to be charged to it. A failed stat ends the test before its body runs.
  void SetUp() override {
    struct stat metadata;
    ASSERT_EQ(::stat(m_dir.c_str(), &metadata), 0);
    m_partitions = {partition(m_dir, dev_id_text(metadata.st_dev))};
  }

  std::string path(const std::string& relative) const { return m_dir + "/" + relative; }
  // Writes real bytes, so blocks are allocated and the physical size is not that of a sparse file.
  // The parent directory has to exist already, and an existing file is truncated first.
  void make_file(const std::string& relative, std::size_t size) const {
    std::ofstream(path(relative)) << std::string(size, 'x');
  }
  // Expected sizes are read back from the file system, as the blocks given to a file differ
  // between file systems. st_blocks counts units of 512 bytes whatever the block size. Physical
  // comes first in ByteCounts, logical second.
  ByteCounts bytes_of(const std::string& relative) const {
    struct stat metadata;
    EXPECT_EQ(::stat(path(relative).c_str(), &metadata), 0);
    return {static_cast<std::uint64_t>(metadata.st_blocks) * 512,
            static_cast<std::uint64_t>(metadata.st_size)};
  }

  // Must stay declared before m_dir, whose initializer calls root() on it.
  testing::TempTree m_tree;
  const std::string m_dir = m_tree.root();
  std::vector<PartitionUsage> m_partitions;
};

// Five regular names lie under r1 (a, b, sparse, sub/a2, sub/a3), and r1/sub is a root again with
// two of them, so 7 names are counted. The bytes are those of just three inodes.
TEST_F(WalkRootsTest, ChargesEachFileOnceToTheFirstRootAndReportsProgress) {
  ASSERT_TRUE(std::filesystem::create_directories(path("r1/sub")));
  ASSERT_TRUE(std::filesystem::create_directories(path("empty/dir")));
  make_file("r1/a", 5000);
  make_file("r1/b", 10);
  // Three names for one inode, two of them in a directory that is also a root of its own, so both
  // the first root and the second meet names whose bytes are already charged.
  ASSERT_EQ(::link(path("r1/a").c_str(), path("r1/sub/a2").c_str()), 0);
  ASSERT_EQ(::link(path("r1/a").c_str(), path("r1/sub/a3").c_str()), 0);
  const int sparse = ::open(path("r1/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
  // A length of 1 GiB with one byte written allocates few blocks, which pulls logical and physical
  // size far apart and shows up any mix-up of the two.
  ASSERT_EQ(::ftruncate(sparse, 1 << 30), 0);
  ASSERT_EQ(::pwrite(sparse, "x", 1, 0), 1);
  ::close(sparse);
  // Neither the symlink nor the fifo is a regular file; the counts below hold only if both are
  // passed over.
  ASSERT_EQ(::symlink("a", path("r1/link").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("r1/fifo").c_str(), 0644), 0);

  const std::vector<std::string> roots = {path("r1"), path("r1/sub"), path("empty")};
  ScanOptions options;
  // A batch this small makes a handful of files cross several batch boundaries.
  options.file_batch = 2;
  std::vector<ProgressEvent> events;
  ProgressEmitter emitter([&](ProgressEvent event) { events.push_back(std::move(event)); },
                          std::chrono::steady_clock::now());
  ScanTally tally = make_scan_tally(m_partitions);
  ASSERT_TRUE(walk_roots(roots, root_weights(roots), m_partitions, {}, options, tally, emitter));

  ByteCounts expected;
  for (const char* file : {"r1/a", "r1/b", "r1/sparse"}) {
    expected.add(bytes_of(file));
  }
  // Checks the test's own premise: the file system did keep the file sparse.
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
  // Overlapping roots: r1 has already charged a2 and a3, so this root gets no bytes, yet its two
  // names are still counted and its mount is still found.
  EXPECT_EQ(tally.roots[1].bytes, ByteCounts{});
  EXPECT_EQ(tally.roots[1].files, 2u);
  EXPECT_EQ(tally.roots[1].mount, m_dir);
  EXPECT_EQ(tally.roots[2].files, 0u);
  // A root in which no file is met has no mount to report.
  EXPECT_EQ(tally.roots[2].mount, "");
  ASSERT_EQ(tally.other_dirs.size(), 1u);
  // The key is the first directory level below the mount, so the files in r1/sub fall under r1 as
  // well.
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
  // The file count runs on across roots. r1 ends at 5 after events at 2 and 4, so the first file
  // of r1/sub makes it 6 and fires the third event; the last file makes 7 and fires none.
  EXPECT_EQ(stages,
            (std::vector<std::string>{"scan_root_start", "scan_files", "scan_files",
                                      "scan_root_done", "scan_root_start", "scan_files",
                                      "scan_root_done", "scan_root_start", "scan_root_done"}));
  EXPECT_EQ(file_counts, (std::vector<std::uint64_t>{2, 4, 6}));
  // The closing scan_root_done counts roots, not files: 3 of 3, which is the top of the scan's
  // span.
  EXPECT_EQ(events.back().done, 3u);
  EXPECT_EQ(events.back().total, 3);
  EXPECT_DOUBLE_EQ(events.back().percent, 80.0);
}

// The partition list holds device ids meant to match no real device, so the file's own device is
// not found in it. Its bytes reach the category total either way, and a partition total only when
// "/" is listed.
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
    // A root may be a plain file, and the weights may be left empty.
    const std::vector<std::string> roots = {path("f")};
    ASSERT_TRUE(walk_roots(roots, {}, partitions, {}, options, tally, emitter));
    const std::size_t other = category_index(Category::other);
    EXPECT_EQ(tally.category_totals[other], bytes_of("f"));
    EXPECT_EQ(tally.partition_category_totals.at("/elsewhere")[other], ByteCounts{});
    EXPECT_EQ(tally.partition_category_totals.count("/"), with_slash ? 1u : 0u);
    if (with_slash) {
      EXPECT_EQ(tally.partition_category_totals.at("/")[other], bytes_of("f"));
    }
    // The root's mount reads "/" in both rounds, even when no such partition was given.
    EXPECT_EQ(tally.roots.at(0).mount, "/");
    // The key of a file charged to "/" is its first-level directory.
    EXPECT_EQ(tally.other_dirs.begin()->first, "/tmp");
  }
}

// Everything the walk produces, in a form that compares whole: the tallies
// and the progress events without their times.
struct WalkOutcome {
  std::vector<std::string> text;
  // Compares the lines in order, so walk_outcome has to emit them in an order that does not depend
  // on thread timing.
  bool operator==(const WalkOutcome&) const = default;
};

// Turns the tally and the events into one line of text per fact. A new tally field that threads
// could get wrong needs a line here, or the comparison will not see it.
WalkOutcome walk_outcome(const ScanTally& tally, const std::vector<ProgressEvent>& events) {
  WalkOutcome outcome;
  const auto bytes = [](const ByteCounts& counts) {
    return std::to_string(counts.physical) + "/" + std::to_string(counts.logical);
  };
  for (const ByteCounts& counts : tally.category_totals) {
    outcome.text.push_back("category " + bytes(counts));
  }
  for (const auto& [mount, totals] : tally.partition_category_totals) {
    for (const ByteCounts& counts : totals) {
      outcome.text.push_back("partition " + mount + " " + bytes(counts));
    }
  }
  for (const RootTally& root : tally.roots) {
    outcome.text.push_back("root " + root.path + " " + bytes(root.bytes) + " " + root.mount + " " +
                           std::to_string(root.files));
  }
  // Sorted apart from the rest, so that the map's iteration order cannot make equal tallies look
  // different.
  std::vector<std::string> other;
  for (const auto& [key, entry] : tally.other_dirs) {
    other.push_back("other " + key + " " + bytes(entry.bytes) + " " + entry.mount);
  }
  std::sort(other.begin(), other.end());
  outcome.text.insert(outcome.text.end(), other.begin(), other.end());
  outcome.text.push_back("scanned " + std::to_string(tally.scanned_files));
  // Events stay in the order they arrived, since that order is part of what is compared.
  // std::to_string prints percent to six decimals, so smaller differences do not count.
  for (const ProgressEvent& event : events) {
    outcome.text.push_back(event.stage + " " + event.path + " " + std::to_string(event.done) + " " +
                           std::to_string(event.total) + " " + std::to_string(event.percent));
  }
  return outcome;
}

// The threaded walk against the sequential one over a table of trees, with
// the mount table of this system and with none (every file remembered).
TEST_F(WalkRootsTest, ThreadsGiveTheSequentialTalliesAndProgress) {
  struct Tree {
    const char* name;
    // Called just before its tree is walked. The fixture lives for the whole test, so earlier
    // trees stay on disk, and each table row needs names of its own.
    std::function<void()> make;
    std::vector<std::string> roots;
  };
  // Sizes cycle through 0, 700 and so on to 4200 bytes, so every seventh file is empty. A count of
  // 0 leaves an empty directory.
  const auto many = [&](const std::string& dir, int count) {
    ASSERT_TRUE(std::filesystem::create_directories(path(dir)));
    for (int i = 0; i < count; ++i) {
      make_file(dir + "/f" + std::to_string(i), static_cast<std::size_t>(i % 7) * 700);
    }
  };
  const Tree trees[] = {
      {"hard links across subtrees and roots",
       [&] {
         many("h/deep/a/b/c", 30);
         many("h/shallow", 5);
         make_file("h/deep/a/b/c/big", 9000);
         // One inode is reachable by a deep path, by a shallow one and as a root itself. Whichever
         // thread meets it first, its bytes have to end up where the sequential walk puts them.
         ASSERT_EQ(::link(path("h/deep/a/b/c/big").c_str(), path("h/shallow/big").c_str()), 0);
         ASSERT_EQ(::link(path("h/deep/a/b/c/big").c_str(), path("h2-big").c_str()), 0);
       },
       {path("h"), path("h/shallow"), path("h2-big")}},
      {"wide with empty directories and a file root",
       [&] {
         for (int i = 0; i < 30; ++i) {
           // i % 5 gives 0 to 4 files a directory, so w/d0, w/d5 and so on are empty too, beside
           // the e directories.
           many("w/d" + std::to_string(i), i % 5);
           ASSERT_TRUE(std::filesystem::create_directories(path("w/e" + std::to_string(i))));
         }
         make_file("w-file", 100);
       },
       {path("w"), path("w-file"), path("w/d3")}},
      {"one large directory", [&] { many("l", 700); }, {path("l")}},
  };
  for (const Tree& tree : trees) {
    SCOPED_TRACE(tree.name);
    tree.make();
    Result<std::vector<MountEntry>> system_mounts = read_mount_table("/proc/self/mountinfo");
    ASSERT_TRUE(system_mounts);
    std::vector<MountEntry> none;
    for (const std::vector<MountEntry>* mounts : {&*system_mounts, &none}) {
      const std::vector<MountEntry>& table = *mounts;
      // Each run gets its own options, events, emitter and tally; the tree on disk is only read,
      // so runs can be compared with each other.
      const auto run = [&](std::size_t workers) {
        ScanOptions options;
        options.workers = workers;
        // The 700 files of the last tree cross 100 batch boundaries, so the event order is tested
        // well beyond a few steps.
        options.file_batch = 7;
        std::vector<ProgressEvent> events;
        ProgressEmitter emitter([&](ProgressEvent event) { events.push_back(std::move(event)); },
                                std::chrono::steady_clock::now());
        ScanTally tally = make_scan_tally(m_partitions);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
        // WalkOutcome.
        EXPECT_TRUE(walk_roots(tree.roots, root_weights(tree.roots), m_partitions, table, options,
                               tally, emitter));
        return walk_outcome(tally, events);
      };
      const WalkOutcome sequential = run(1);
      for (const std::size_t workers : {2, 3, 8}) {
        // Repeated because thread timing differs from run to run, and one equal result says
        // little.
        for (int repeat = 0; repeat < 3; ++repeat) {
          EXPECT_EQ(run(workers), sequential) << workers << " workers";
        }
      }
    }
  }
}

// The sink sets the flag at the first scan_files event, after 3 of 300 files, so the walk is
// stopped from inside its own progress callback.
TEST_F(WalkRootsTest, CancelFlagStopsTheScan) {
  ASSERT_TRUE(std::filesystem::create_directories(path("r")));
  for (int i = 0; i < 300; ++i) {
    make_file("r/f" + std::to_string(i), 1);
  }
  for (const std::size_t workers : {1, 2, 3}) {
    SCOPED_TRACE(workers);
    // Made anew for each worker count, as a flag left true would stop the next walk before its
    // first event.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ScanOptions options;
    options.workers = workers;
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
    const Result<void> walked = walk_roots(roots, {}, m_partitions, {}, options, tally, emitter);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().message, "scan cancelled");
    // One worker sees the flag before it finishes another batch, so the count is exact. With more
    // workers further batches may already be under way, so only the lower bound holds.
    if (workers == 1) {
      EXPECT_EQ(file_events, 1);
    }
    EXPECT_GE(file_events, 1);
    // A root cut short is not recorded, not even with the files counted so far.
    EXPECT_TRUE(tally.roots.empty());
  }
}

// The kept tree of a root from a plain recursive walk in listing order,
// charging each file at its first name: the reference for the walk's tree.
struct ReferenceTree {
  // Device and inode of each file charged so far. It lives across calls to walk, so one
  // ReferenceTree has to serve all roots, in their order, for links between roots to be charged
  // once.
  std::set<std::pair<dev_t, ino_t>> charged;
  // Least physical size in bytes for a directory or file to be listed; 0 keeps them all.
  std::uint64_t cut = 0;

  TreeDir walk(const std::string& path, std::string name, std::uint32_t depth) {
    TreeDir node;
    node.name = std::move(name);
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
      return node;
    }
    // The names are gathered and the directory closed before any descent, so only one directory is
    // open at a time however deep the tree. Listing order is kept, because it decides which name
    // of an inode is met first.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string entry_name = entry->d_name;
      if (entry_name != "." && entry_name != "..") {
        names.push_back(entry_name);
      }
    }
    ::closedir(dir);
    for (const std::string& entry : names) {
      struct stat metadata;
      const std::string child = path + "/" + entry;
      // lstat does not follow symlinks, so a link is neither a directory nor a regular file here
      // and is passed over.
      if (::lstat(child.c_str(), &metadata) != 0) {
        continue;
      }
      if (S_ISDIR(metadata.st_mode)) {
        TreeDir sub = walk(child, entry, depth + 1);
        // Added before the cut is applied: a directory too small to be listed still counts in its
        // parents.
        node.physical_bytes += sub.physical_bytes;
        node.logical_bytes += sub.logical_bytes;
        node.files += sub.files;
        // Stays unset for a directory in which no file was charged, so such a directory cannot
        // pull the parent's time to 0.
        if (sub.newest_mtime) {
          node.newest_mtime =
              std::max(node.newest_mtime.value_or(*sub.newest_mtime), *sub.newest_mtime);
        }
        if (sub.physical_bytes >= cut) {
          node.dirs.push_back(std::move(sub));
        }
      } else if (S_ISREG(metadata.st_mode) &&
                 charged.insert({metadata.st_dev, metadata.st_ino}).second) {
        // Reached only at an inode's first name. Later names add no bytes, no file and no time,
        // unlike RootTally's file count, which takes in each name.
        const std::uint64_t physical = static_cast<std::uint64_t>(metadata.st_blocks) * 512;
        node.physical_bytes += physical;
        node.logical_bytes += static_cast<std::uint64_t>(metadata.st_size);
        ++node.files;
        const std::int64_t mtime = metadata.st_mtim.tv_sec;
        node.newest_mtime = std::max(node.newest_mtime.value_or(mtime), mtime);
        if (physical >= cut) {
          node.large_files.push_back(
              {entry, physical, static_cast<std::uint64_t>(metadata.st_size), mtime});
        }
      }
    }
    // Largest first, then by name. Names within a directory are distinct, so no two entries tie
    // and the sorted order is fully determined.
    const auto order = [](const auto& a, const auto& b) {
      return a.physical_bytes != b.physical_bytes ? a.physical_bytes > b.physical_bytes
                                                  : a.name < b.name;
    };
    std::sort(node.dirs.begin(), node.dirs.end(), order);
    std::sort(node.large_files.begin(), node.large_files.end(), order);
    return node;
  }
};

// Every kept node's bytes, file count and newest modification equal an
// independent sum under the first-met rule, at every thread count: hard links
// inside and across directories and roots, a directory just at the cut and
// one just below.
TEST_F(WalkRootsTest, TheTreeEqualsAnIndependentFirstMetSum) {
  constexpr std::size_t kMiB = 1024 * 1024;
  for (const char* dir : {"t/a/b", "t/a/at-cut", "t/below-cut", "t/z", "u"}) {
    ASSERT_TRUE(std::filesystem::create_directories(path(dir)));
  }
  // With the cut at 1 MiB, at-cut holds exactly that much and has to be listed, while below-cut
  // holds 4096 bytes less and has to be dropped.
  make_file("t/a/b/big", 3 * kMiB);
  make_file("t/a/b/small", 100);
  make_file("t/a/at-cut/exact", kMiB);
  make_file("t/below-cut/almost", kMiB - 4096);
  make_file("t/top-file", 2 * kMiB);
  // One link stays within t, the other leads from t into u. As t is walked first, u is charged for
  // u/own alone.
  ASSERT_EQ(::link(path("t/a/b/big").c_str(), path("t/z/big-again").c_str()), 0);
  ASSERT_EQ(::link(path("t/top-file").c_str(), path("u/top-again").c_str()), 0);
  make_file("u/own", 5 * kMiB);
  // Distinct times, the newest deep down and on a linked file, so that each
  // node's newest comes from where its charge lies.
  const std::vector<std::pair<const char*, std::int64_t>> times = {
      {"t/a/b/big", 1'700'000'300},        {"t/a/b/small", 1'600'000'000},
      {"t/a/at-cut/exact", 1'500'000'000}, {"t/below-cut/almost", 1'700'000'500},
      {"t/top-file", 1'700'000'900},       {"u/own", 1'400'000'000},
  };
  for (const auto& [file, seconds] : times) {
    // Access and modification time are both set. This comes after the last write, which would
    // otherwise renew the modification time.
    const struct timespec both[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(file).c_str(), both, 0), 0) << file;
  }
  const std::vector<std::string> roots = {path("t"), path("u")};

  ReferenceTree reference;
  // Has to agree with tree_min_mib = 1 below.
  reference.cut = kMiB;
  std::vector<TreeDir> expected;
  for (const std::string& root : roots) {
    expected.push_back(reference.walk(root, root, 0));
  }
  // Checks the reference before it is relied on. t has six names but five inodes; u has two names,
  // one of them charged in t, so u's newest time is that of u/own although top-again carries a
  // later one.
  ASSERT_EQ(expected[0].files, 5u);
  ASSERT_EQ(expected[1].files, 1u);
  ASSERT_EQ(expected[0].newest_mtime, 1'700'000'900);
  ASSERT_EQ(expected[1].newest_mtime, 1'400'000'000);

  Result<std::vector<MountEntry>> system_mounts = read_mount_table("/proc/self/mountinfo");
  ASSERT_TRUE(system_mounts);
  for (const std::size_t workers : {1, 2, 3, 8}) {
    for (int repeat = 0; repeat < 3; ++repeat) {
      ScanOptions options;
      options.workers = workers;
      options.tree = true;
      options.tree_min_mib = 1;
      ProgressEmitter emitter([](ProgressEvent) {}, std::chrono::steady_clock::now());
      ScanTally tally = make_scan_tally(m_partitions);
      ASSERT_TRUE(walk_roots(roots, root_weights(roots), m_partitions, *system_mounts, options,
                             tally, emitter));
      EXPECT_EQ(tally.tree, expected) << workers << " workers";
      ASSERT_EQ(tally.roots.size(), 2u);
      // The root node sums its whole subtree, dropped directories included, so it has to match the
      // flat tally of the same root.
      EXPECT_EQ(tally.tree[0].physical_bytes, tally.roots[0].bytes.physical);
      EXPECT_EQ(tally.tree[0].logical_bytes, tally.roots[0].bytes.logical);
    }
  }
}

}  // namespace
}  // namespace koru
