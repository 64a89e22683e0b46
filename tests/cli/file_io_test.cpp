/*
 * Checks write_file and ReplacementFile against a real file system: what replaces an existing
 * file, which symbolic links are followed, and what a failure leaves behind. The fixture gives
 * each test a fresh directory and a fixed umask, and tests compare the directory's names at the
 * end to catch stray temporary files. Ownership cases use uid 1000 beside root, so they need the
 * privilege to change owners.
 */
#include "cli/file_io.h"
#include "../support/temp_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace koru {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// A file that cannot be opened reads as an empty string, so a check for empty text does not by
// itself prove that the file exists.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class WriteFileTest : public ::testing::Test {
 protected:
  // The modes expected below, such as 0644 for a new file and 0755 for a new directory, hold only
  // under a known mask. The umask belongs to the whole process, so TearDown puts the old one back.
  void SetUp() override { m_umask = umask(022); }
  void TearDown() override { umask(m_umask); }

  std::string path(const std::string& name) const { return m_dir + "/" + name; }

  // The names in the test directory, hidden ones included.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
      found.push_back(entry.path().filename().string());
    }
    return found;
  }

  mode_t mode_of(const std::string& name) const {
    // lstat reports on a link itself; stat would follow it, and the S_ISLNK check on "link" could
    // not pass.
    struct stat status {};
    EXPECT_EQ(lstat(path(name).c_str(), &status), 0);
    return status.st_mode;
  }

  testing::TempTree m_tree;
  // Reads m_tree.root(), so m_tree has to be declared first.
  const std::string m_dir = m_tree.root();
  mode_t m_umask = 0;
};

TEST_F(WriteFileTest, ReplacesAFileWholeKeepingItsModeAndOwner) {
  // The old content is far longer than the new, so any tail left from it would break the
  // comparison.
  std::ofstream(path("r.txt")) << std::string(100000, 'x');
  ASSERT_EQ(chmod(path("r.txt").c_str(), 0640), 0);
  // Giving a file to another user takes privilege; an ordinary user other than uid 1000 stops
  // here.
  ASSERT_EQ(chown(path("r.txt").c_str(), 1000, 1000), 0);
  struct stat before {};
  ASSERT_EQ(stat(path("r.txt").c_str(), &before), 0);

  ASSERT_TRUE(write_file(path("r.txt"), "new report\n"));
  EXPECT_EQ(read_text(path("r.txt")), "new report\n");
  // A new file took the old one's place, with the old one's bits and owner.
  EXPECT_EQ(mode_of("r.txt") & 07777, 0640u);
  struct stat after {};
  ASSERT_EQ(stat(path("r.txt").c_str(), &after), 0);
  // A different inode proves a new file was put in place, not the old one rewritten.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 1000u);
  EXPECT_EQ(after.st_gid, 1000u);
  EXPECT_THAT(names(), ElementsAre("r.txt"));

  // Also a path that does not exist yet, relative to the working directory:
  // the creation mode less the umask.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(m_dir);
  const Result<void> relative = write_file("new.txt", "");
  // Restored before the ASSERT, which would otherwise return early and leave later tests in this
  // working directory.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(relative);
  EXPECT_EQ(read_text(path("new.txt")), "");
  EXPECT_EQ(mode_of("new.txt") & 07777, 0644u);
  // Here the caller sets the mode, and 0600 loses nothing to the umask 022. The content goes
  // through fd(), and commit() comes last.
  Result<ReplacementFile> private_file = ReplacementFile::create(path("private.json"), 0600);
  ASSERT_TRUE(private_file);
  ASSERT_TRUE(write_all(private_file->fd(), "[]"));
  ASSERT_TRUE(private_file->commit());
  EXPECT_EQ(mode_of("private.json") & 07777, 0600u);
  EXPECT_THAT(names(), UnorderedElementsAre("r.txt", "new.txt", "private.json"));
}

// A symbolic link is followed only when root, the running user or the owner
// of what it leads to owns it: a user's link cannot have root write a file
// the user could not, nor create one in a directory the user could not.
TEST_F(WriteFileTest, FollowsOnlyLinksOwnedByRootOrByTheTargetsOwner) {
  constexpr uid_t kUser = 1000;
  std::filesystem::create_directory(path("private"));
  ASSERT_EQ(chmod(path("private").c_str(), 0700), 0);
  std::ofstream(path("private/target")) << "root's";
  ASSERT_EQ(chmod(path("private/target").c_str(), 0600), 0);
  std::filesystem::create_directory(path("user"));
  ASSERT_EQ(chown(path("user").c_str(), kUser, kUser), 0);
  std::ofstream(path("user/own")) << "user's";
  ASSERT_EQ(chown(path("user/own").c_str(), kUser, kUser), 0);
  // `written` differs from `link` only for "via", where the link is a directory on the way to the
  // file and not the last part of the path.
  struct Case {
    std::string link;    // made in the test directory
    std::string target;  // its content
    uid_t owner;
    std::string written;  // the name written through it
    std::string refused;  // the link named in the refusal; empty when allowed
    uid_t target_owner;
  };
  // For a target that does not exist yet, the owner that counts is that of its directory:
  // private/new is refused with uid 0, while user/new is allowed because uid 1000 owns user.
  const std::vector<Case> cases = {
      {"to-root", path("private/target"), kUser, "to-root", "to-root", 0},
      {"dangling", path("private/new"), kUser, "dangling", "dangling", 0},
      {"via", path("private"), kUser, "via/new", "via", 0},
      {"relative", "private/target", kUser, "relative", "relative", 0},
      {"to-own", path("user/own"), kUser, "to-own", "", kUser},
      {"root-link", path("private/target"), 0, "root-link", "", 0},
      {"to-user", path("user/new"), kUser, "to-user", "", kUser},
      // A root's link to a user's link to root's file: the user's is refused.
      {"chain", path("to-root"), 0, "chain", "to-root", 0},
  };
  // All links are made before any write, since "chain" leads through "to-root".
  for (const Case& test : cases) {
    ASSERT_EQ(symlink(test.target.c_str(), path(test.link).c_str()), 0) << test.link;
    // lchown changes the link's own owner. chown would follow the link, alter the target's owner,
    // and fail on a dangling one.
    ASSERT_EQ(lchown(path(test.link).c_str(), test.owner, test.owner), 0) << test.link;
  }
  for (const Case& test : cases) {
    const Result<void> written = write_file(path(test.written), "written");
    if (test.refused.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(written) << test.link << ": " << written.error().message;
      continue;
    }
    ASSERT_FALSE(written) << test.link;
    // The message names the target as the link spells it, so "relative" shows private/target
    // without the test directory. "chain" is refused at its inner link and shares the text of
    // "to-root".
    EXPECT_EQ(written.error().message,
              "the symbolic link " + path(test.refused) + " is owned by uid 1000, neither root " +
                  "nor the owner of " +
                  (test.refused == "to-root"    ? path("private/target")
                   : test.refused == "relative" ? std::string("private/target")
                   : test.refused == "dangling" ? path("private/new")
                                                : path("private")) +
                  " (uid 0), so it is not followed")
        << test.link;
  }
  // Nor are missing directories made through a user's link.
  const Result<void> made = write_file(path("via/sub/new"), "written", true);
  ASSERT_FALSE(made);
  EXPECT_THAT(made.error().message, ::testing::StartsWith("the symbolic link " + path("via")));
  // The true argument asks for missing parents; both made and deeper are created, with 0777 less
  // the umask 022, which is 0755.
  ASSERT_TRUE(write_file(path("user/made/deeper/r.txt"), "written", true));
  EXPECT_EQ(read_text(path("user/made/deeper/r.txt")), "written");
  EXPECT_EQ(mode_of("user/made/deeper") & 07777, 0755u);
  EXPECT_EQ(read_text(path("private/target")), "written");  // by root's own link only
  EXPECT_EQ(read_text(path("user/own")), "written");
  EXPECT_EQ(read_text(path("user/new")), "written");
  std::vector<std::string> private_names;
  for (const auto& entry : std::filesystem::directory_iterator(path("private"))) {
    private_names.push_back(entry.path().filename().string());
  }
  // Neither "new" nor a temporary file may appear in root's directory after the refused writes.
  EXPECT_THAT(private_names, ElementsAre("target"));
}

TEST_F(WriteFileTest, ReplacesTheFileALinkNamesAndKeepsTheLink) {
  std::filesystem::create_directory(path("real"));
  std::ofstream(path("real/r.txt")) << "old";
  // The link's content is relative to the directory holding the link, not to the working
  // directory, which is elsewhere here.
  ASSERT_EQ(symlink("real/r.txt", path("link").c_str()), 0);

  ASSERT_TRUE(write_file(path("link"), "new"));
  EXPECT_TRUE(S_ISLNK(mode_of("link")));
  EXPECT_EQ(read_text(path("real/r.txt")), "new");
  EXPECT_THAT(names(), UnorderedElementsAre("real", "link"));
  // One entry in real means the replacement left no temporary file beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("real")),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(WriteFileTest, WritesDevicesAndFifosInPlace) {
  EXPECT_TRUE(write_file("/dev/null", "discarded"));

  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO blocks until the other end is opened too, so the reader needs its own thread.
  std::thread reader([&] { received = read_text(path("fifo")); });
  const Result<void> written = write_file(path("fifo"), "through the pipe");
  // Joined before the ASSERT: an early return with a joinable thread would terminate the program,
  // and `received` may be read only once the reader is done.
  reader.join();
  ASSERT_TRUE(written);
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(S_ISFIFO(mode_of("fifo")));
  EXPECT_THAT(names(), ElementsAre("fifo"));
}

TEST_F(WriteFileTest, FailuresLeaveTheDirectoryAsItWas) {
  std::filesystem::create_directory(path("dir"));
  const Result<void> directory = write_file(path("dir"), "x");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "Is a directory (os error 21)");

  // The trailing slash asks for a directory, so the error is "Is a directory" although nothing
  // named missing exists.
  const Result<void> trailing = write_file(path("missing/"), "x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message, "Is a directory (os error 21)");

  const Result<void> no_parent = write_file(path("absent/r.txt"), "x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().message, "No such file or directory (os error 2)");
  EXPECT_THAT(names(), ElementsAre("dir"));
}

}  // namespace
}  // namespace koru
