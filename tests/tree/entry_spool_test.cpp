#include "tree/entry_spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_tree.h"
#include "walk/tree_walker.h"

namespace koru {
namespace {

// What a sink was fed, one line per call.
class TranscriptSink : public TreeSink {
 public:
  void begin_directory(const EntryInfo& info) override { lines.push_back("[" + line(info)); }
  void entry(const EntryInfo& info) override { lines.push_back(line(info)); }
  void end_directory() override { lines.emplace_back("]"); }

  std::vector<std::string> lines;

 private:
  static std::string line(const EntryInfo& info) {
    return std::string(info.name) + " kind=" + std::to_string(static_cast<int>(info.kind)) +
           " asize=" + std::to_string(info.asize) + " dsize=" + std::to_string(info.dsize) +
           " ino=" + std::to_string(info.ino) + " nlink=" + std::to_string(info.nlink) +
           (info.read_error ? " read_error" : "") +
           (info.excluded != Exclusion::none ? " excluded" : "");
  }
};

// Fails at its first entry, as a writer whose disk is full.
class FailingSink : public TranscriptSink {
 public:
  void entry(const EntryInfo& info) override {
    TranscriptSink::entry(info);
    fail(make_error("the disk is full"));
  }
};

Result<int> scratch_file() {
  const int fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  return fd >= 0 ? Result<int>(fd) : Result<int>(make_error("no scratch file"));
}

class EntrySpoolTest : public ::testing::Test {
 protected:
  std::string path(const std::string& relative) const { return m_dir + "/" + relative; }

  // The tree below `root` as the spool gives it back after a walk on
  // `threads` threads, walked twice with the same walker and spool.
  std::vector<std::string> transcript(const std::string& root, std::size_t threads) {
    Result<std::unique_ptr<EntrySpool>> spool = EntrySpool::create(threads, scratch_file);
    EXPECT_TRUE(spool);
    TreeWalker walker(threads);
    walker.observe(spool->get());
    std::vector<std::string> first;
    for (int round = 0; round < 2; ++round) {
      EXPECT_TRUE(walker.walk(
          root, [](std::size_t, std::string_view, const struct stat&, EntryPosition) {}));
      TranscriptSink sink;
      const Result<void> replayed = (*spool)->replay(walker.nodes(), "top", sink);
      EXPECT_TRUE(replayed) << (replayed ? "" : replayed.error().message);
      (*spool)->clear();
      if (round == 0) {
        first = sink.lines;
      } else {
        EXPECT_EQ(sink.lines, first) << "a second walk with the same spool";
      }
    }
    return first;
  }

  testing::TempTree m_tree;
  const std::string m_dir = m_tree.root();
};

// Many threads give the tree back exactly as one does: the same items in
// the same order, nested the same way, with more waiting directories than
// the walker keeps handles for and records larger than the spool's buffer.
TEST_F(EntrySpoolTest, ThreadsGiveTheTreeOfOneThread) {
  for (int i = 0; i < 50; ++i) {
    const std::string wide = path("w" + std::to_string(i));
    ASSERT_EQ(::mkdir(wide.c_str(), 0755), 0);
    for (int j = 0; j < 4; ++j) {
      ASSERT_EQ(::mkdir((wide + "/s" + std::to_string(j)).c_str(), 0755), 0);
      std::ofstream(wide + "/s" + std::to_string(j) + "/f") << std::string(i * 10 + j, 'x');
    }
    ASSERT_EQ(::symlink("s0", (wide + "/link").c_str()), 0);
  }
  ASSERT_EQ(::mkdir(path("many").c_str(), 0755), 0);
  for (int i = 0; i < 20000; ++i) {
    std::ofstream(path("many/" + std::string(40, 'n') + std::to_string(i)));
  }
  ASSERT_EQ(::link(path("w0/s1/f").c_str(), path("many/linked").c_str()), 0);

  const std::vector<std::string> one = transcript(m_dir, 1);
  ASSERT_EQ(one.front().substr(0, 5), "[top ");
  EXPECT_EQ(one.size(), 2u + 50 * (1 + 4 * 3 + 1 + 1) + 20003);
  for (const std::size_t threads : {2, 4}) {
    EXPECT_EQ(transcript(m_dir, threads), one) << threads << " threads";
  }
}

// A root that is a file, a link to one, or gone is fed as a single item; a
// sink that fails stops the feeding with its error.
TEST_F(EntrySpoolTest, RootsThatAreNoDirectoryAndFailingSinks) {
  std::ofstream(path("file")) << "abc";
  ASSERT_EQ(::symlink("file", path("link").c_str()), 0);
  EXPECT_EQ(transcript(path("file"), 1).size(), 1u);
  const std::vector<std::string> link = transcript(path("link"), 1);
  ASSERT_EQ(link.size(), 1u);
  EXPECT_NE(link[0].find("kind=2"), std::string::npos) << link[0];
  const std::vector<std::string> gone = transcript(path("gone"), 1);
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_NE(gone[0].find("read_error"), std::string::npos) << gone[0];

  ASSERT_EQ(::mkdir(path("d").c_str(), 0755), 0);
  std::ofstream(path("d/a")) << "a";
  std::ofstream(path("d/b")) << "b";
  Result<std::unique_ptr<EntrySpool>> spool = EntrySpool::create(1, scratch_file);
  ASSERT_TRUE(spool);
  TreeWalker walker(1);
  walker.observe(spool->get());
  ASSERT_TRUE(walker.walk(path("d"),
                          [](std::size_t, std::string_view, const struct stat&, EntryPosition) {}));
  FailingSink sink;
  const Result<void> fed = (*spool)->replay(walker.nodes(), "d", sink);
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error().message, "the disk is full");
  EXPECT_EQ(sink.lines.size(), 2u);
}

// The names below `path` as a walk in listing order meets them, in the
// transcript's form without the metadata.
void listing_of(const std::string& path, const std::string& name, std::vector<std::string>& out) {
  out.push_back("[" + name);
  DIR* directory = ::opendir(path.c_str());
  ASSERT_NE(directory, nullptr) << path;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string child = entry->d_name;
    if (child == "." || child == "..") {
      continue;
    }
    struct stat metadata {};
    ASSERT_EQ(::lstat((path + "/" + child).c_str(), &metadata), 0);
    if (S_ISDIR(metadata.st_mode)) {
      listing_of(path + "/" + child, child, out);
    } else {
      out.push_back(child);
    }
  }
  ::closedir(directory);
  out.emplace_back("]");
}

std::vector<std::string> names_only(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    line = line.substr(0, line.find(' '));
  }
  return lines;
}

// A path deeper than the spool keeps reading windows for, each directory
// holding more than a window of entries on both sides of its subdirectory,
// and one directory larger than a thread's buffer: every entry comes back,
// in listing order, with a directory's entries after a deep subdirectory
// read again from where they stopped. The scratch file holds most of the
// large directory before the tree is given back, so the buffer stays small.
TEST_F(EntrySpoolTest, DeepPathsAndLargeDirectoriesComeBackWhole) {
  std::string level = m_dir;
  for (int depth = 0; depth < 40; ++depth) {
    const int files = depth == 7 ? 6000 : 300;
    for (int i = 0; i < files; ++i) {
      std::ofstream(level + "/" + std::to_string(i) + std::string(90, 'n'));
    }
    level += "/d";
    ASSERT_EQ(::mkdir(level.c_str(), 0755), 0);
  }
  std::vector<std::string> want;
  listing_of(m_dir, "top", want);
  for (const std::size_t threads : {1, 3}) {
    std::vector<int> scratch;
    Result<std::unique_ptr<EntrySpool>> spool =
        EntrySpool::create(threads, [&scratch]() -> Result<int> {
          Result<int> fd = scratch_file();
          if (fd) {
            scratch.push_back(*fd);
          }
          return fd;
        });
    ASSERT_TRUE(spool);
    TreeWalker walker(threads);
    walker.observe(spool->get());
    // When the walk meets the last file of the large directory (6000
    // entries of about 140 bytes, 840 kB), 64 KiB at most of its
    // record waits in a buffer; the rest is in the scratch file.
    std::atomic<int> met{0};
    std::atomic<off_t> written{0};
    ASSERT_TRUE(walker.walk(
        m_dir, [&](std::size_t, std::string_view, const struct stat&, EntryPosition position) {
          if (walker.nodes()[position.directory].depth != 7 || ++met != 6000) {
            return;
          }
          for (const int fd : scratch) {
            struct stat file {};
            if (::fstat(fd, &file) == 0) {
              written = std::max<off_t>(written, file.st_size);
            }
          }
        }));
    EXPECT_GE(written.load(), 600000) << threads << " threads";
    TranscriptSink sink;
    const Result<void> replayed = (*spool)->replay(walker.nodes(), "top", sink);
    ASSERT_TRUE(replayed) << replayed.error().message;
    EXPECT_EQ(names_only(sink.lines), want) << threads << " threads";
  }
}

// A scratch file that takes no more moves to the fallback, whole; without
// one the write's error stands.
TEST_F(EntrySpoolTest, WritesMoveToTheFallbackWhenTheScratchFileTakesNoMore) {
  for (int i = 0; i < 5000; ++i) {
    std::ofstream(path(std::to_string(i) + std::string(60, 'n')));
  }
  const std::vector<std::string> want = transcript(m_dir, 2);
  // Read-only descriptors: every write fails, as on a full file system.
  const auto read_only = []() -> Result<int> {
    Result<int> fd = scratch_file();
    if (!fd) {
      return fd;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(*fd);
    const int reopened = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    ::close(*fd);
    return reopened >= 0 ? Result<int>(reopened) : Result<int>(make_error("no reopen"));
  };
  std::vector<std::size_t> asked;
  const auto fallback = [&](std::size_t which) -> Result<int> {
    asked.push_back(which);
    if (which == 0) {
      return read_only();  // full too
    }
    if (which == 1) {
      return scratch_file();
    }
    return make_error("no other place");
  };
  Result<std::unique_ptr<EntrySpool>> spool = EntrySpool::create(1, read_only, fallback);
  ASSERT_TRUE(spool);
  TreeWalker walker(1);
  walker.observe(spool->get());
  ASSERT_TRUE(
      walker.walk(m_dir, [](std::size_t, std::string_view, const struct stat&, EntryPosition) {}));
  TranscriptSink sink;
  const Result<void> replayed = (*spool)->replay(walker.nodes(), "top", sink);
  ASSERT_TRUE(replayed) << replayed.error().message;
  EXPECT_EQ(sink.lines, want);
  EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1}));

  Result<std::unique_ptr<EntrySpool>> alone = EntrySpool::create(1, read_only);
  ASSERT_TRUE(alone);
  TreeWalker other(1);
  other.observe(alone->get());
  ASSERT_TRUE(
      other.walk(m_dir, [](std::size_t, std::string_view, const struct stat&, EntryPosition) {}));
  TranscriptSink unused;
  const Result<void> failed = (*alone)->replay(other.nodes(), "top", unused);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "cannot write the walk's scratch file: Bad file descriptor (os error 9)");
}

// A scratch file that cannot be made stops the walk before it starts.
TEST(EntrySpool, ScratchFileFailureIsAnError) {
  Result<std::unique_ptr<EntrySpool>> spool =
      EntrySpool::create(2, [] { return Result<int>(make_error("No space left on device")); });
  ASSERT_FALSE(spool);
  EXPECT_EQ(spool.error().message,
            "cannot make a scratch file for the walk: No space left on device");
}

}  // namespace
}  // namespace koru
