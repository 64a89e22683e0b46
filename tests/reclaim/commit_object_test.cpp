/*
 * Checks the commit reader against commits written by the ostree command line, so the tests that
 * make commits need that tool installed. run() starts the shell commands, quoted() protects free
 * text on the way, and the checksum ostree prints names the commit for read_commit_object(), whose
 * version and subject have to equal what was passed in. real_commit() takes raw bytes from the
 * object store instead, and the malformed-input test cuts and alters them before
 * parse_commit_object() sees them.
 */
#include "reclaim/commit_object.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_tree.h"

namespace koru {
namespace {

// The output of the shell command `command`, or "" when it failed.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return output;
  }
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    output.append(buffer, count);
  }
  const int status = ::pclose(pipe);
  // pclose() returns a wait status, not an exit code, so a command ended by a signal also counts
  // as failed. Success without output gives "" as well, which is why the suite setup appends echo
  // ok to a silent init.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : std::string();
}

// Wraps text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// The name serves both as the ostree branch and as the gtest case name, so it has to be unique and
// made of letters, digits and underscores.
struct CommitCase {
  std::string name;
  std::string subject;
  std::optional<std::string> version;
  std::string body;
  std::size_t padding;  // bytes of extra metadata, to reach wider framing offsets
};

// Commits made by ostree itself, read back: the two readers must agree.
class CommitsByOstree : public ::testing::TestWithParam<CommitCase> {
 protected:
  static void SetUpTestSuite() {
    s_tree = new testing::TempTree;
    s_tree->file("content/usr/bin/tool", "x");
    ASSERT_NE(run("ostree --repo=" + s_tree->path("repo") + " init --mode=bare && echo ok"), "")
        << "ostree is required (scripts/setup.sh --tests installs it)";
  }
  static void TearDownTestSuite() {
    delete s_tree;
    s_tree = nullptr;
  }
  static testing::TempTree* s_tree;
};

testing::TempTree* CommitsByOstree::s_tree = nullptr;

TEST_P(CommitsByOstree, AgreeWithOstree) {
  const CommitCase& c = GetParam();
  std::string command = "ostree --repo=" + s_tree->path("repo") + " commit -b " + c.name +
                        " --tree=dir=" + s_tree->path("content") + " -s " + quoted(c.subject);
  if (!c.body.empty()) {
    command += " -m " + quoted(c.body);
  }
  // Tests whether a version is set, not whether it has text: the case with an empty version still
  // passes "version=" and expects "" back, while no_version expects nullopt.
  if (c.version) {
    command += " --add-metadata-string=" + quoted("version=" + *c.version);
  }
  if (c.padding != 0) {
    command += " --add-metadata-string=" + quoted("padding=" + std::string(c.padding, 'p'));
  }
  std::string checksum = run(command);
  ASSERT_FALSE(checksum.empty()) << command;
  // Drops the newline printed after the checksum. If nothing but newlines came back, npos + 1
  // wraps to 0 and the string becomes empty.
  checksum.erase(checksum.find_last_not_of('\n') + 1);
  const std::optional<CommitInfo> info = read_commit_object(s_tree->path("repo"), checksum);
  ASSERT_TRUE(info.has_value()) << checksum;
  EXPECT_EQ(*info, (CommitInfo{c.version, c.subject}));
}

// GVariant sizes its framing offsets by the length of the container: one byte up to 255, two up to
// 65535, then four. The 400-byte body therefore forces two-byte offsets and the 70000 bytes of
// padding four-byte ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommitsByOstree,
    ::testing::Values(CommitCase{"plain", "Zenlar 25.1", "25.1", "", 0},
                      CommitCase{"no_version", "only a subject", std::nullopt, "", 0},
                      CommitCase{"two_byte_offsets", "long body", "25.2", std::string(400, 'b'), 0},
                      CommitCase{"four_byte_offsets", "big metadata", "26.0 \xce\xb2", "", 70000},
                      CommitCase{"empty", "", "", "", 0},
                      CommitCase{"odd_text", "tab\there \"quoted\" \xe6\x95\xb0", "v:1,2", "",
                                 300}),
    [](const ::testing::TestParamInfo<CommitCase>& info) { return info.param.name; });

// The bytes of a commit made by ostree, for the malformed cases.
std::string real_commit(testing::TempTree& t) {
  t.file("content/f", "x");
  run("ostree --repo=" + t.path("repo") + " init --mode=bare");
  std::string checksum =
      run("ostree --repo=" + t.path("repo") + " commit -b x --tree=dir=" + t.path("content") +
          " -s subject --timestamp=\"2024-01-01 00:00:00\" --add-metadata-string=version=1");
  checksum.erase(checksum.find_last_not_of('\n') + 1);
  // A loose object lies under objects/ in a directory named by the first two digits of its
  // checksum, with the remaining digits as the file name.
  std::ifstream file(
      t.path("repo/objects/" + checksum.substr(0, 2) + "/" + checksum.substr(2) + ".commit"),
      std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

TEST(ParseCommitObject, RefusesWhatIsNoCommitWithoutReadingPastIt) {
  testing::TempTree t;
  const std::string good = real_commit(t);
  // Has to hold first: if the whole commit did not parse to this value, the prefix checks below
  // would pass without showing anything.
  ASSERT_EQ(parse_commit_object(good), (CommitInfo{"1", "subject"}));
  // Every shorter prefix: offsets then point past the end or disagree.
  for (std::size_t size = 0; size < good.size(); ++size) {
    const std::optional<CommitInfo> info = parse_commit_object(good.substr(0, size));
    EXPECT_NE(info, (CommitInfo{"1", "subject"})) << size;
  }
  // Every framing offset byte at the end set to its extremes.
  for (std::size_t back = 1; back <= 6; ++back) {
    // Each round alters one byte of a fresh copy, 12 variants in all. No result is checked, only
    // that the parser returns.
    for (const char value : {'\x00', '\xff'}) {
      std::string bad = good;
      bad[bad.size() - back] = value;
      (void)parse_commit_object(bad);
    }
  }
  EXPECT_FALSE(parse_commit_object(std::string(64, '\xff')).has_value());
  EXPECT_FALSE(parse_commit_object(std::string(300, '\0')).has_value());
}

TEST(ReadCommitObject, OnlyForAChecksum) {
  testing::TempTree t;
  EXPECT_FALSE(read_commit_object(t.path("repo"), "../../etc/passwd").has_value());
  // A well-formed checksum, but no repository was made in this tree, so the missing object has to
  // give no value.
  EXPECT_FALSE(read_commit_object(t.path("repo"), std::string(64, 'a')).has_value());
  EXPECT_FALSE(read_commit_object(t.path("repo"), std::string(64, 'A')).has_value());
  EXPECT_TRUE(is_object_checksum(std::string(32, 'a') + std::string(32, '9')));
  EXPECT_FALSE(is_object_checksum(std::string(63, 'a')));
}

}  // namespace
}  // namespace koru
