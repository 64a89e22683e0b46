#include "scanner/entry_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
  void SetUp() override {
    char pattern[] = "/tmp/koru-entry-spool.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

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

  std::string m_dir;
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
