// Exports of real trees, walked by the scanner's walker (on one thread and
// on three) and given back by its spool, checked against a plain recursive
// walk with lstat, read by ncdu and gdu, and compared with what `ncdu -o`
// writes for the same trees.
// The trees live on a tmpfs in a private mount namespace (so that one of
// them can hold a second mount), which needs root; under CI=true a missing
// namespace is a failure, elsewhere the tests are skipped.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../support/recording_sink.h"
#include "../support/temp_tree.h"
#include "browse/export_model.h"
#include "export/export_reader.h"
#include "export/export_writer.h"
#include "tree/entry_spool.h"
#include "util/utf8.h"
#include "walk/tree_walker.h"

namespace koru {
namespace {

using Kind = SinkEvent::Kind;

constexpr uid_t kNobody = 65534;

// The reference walk: depth first, in directory order, lstat for each
// entry; a mount point is entered only with `cross_mounts`, else marked as a
// kernel file system (the only mounts the scanner's walk leaves); an
// unreadable directory is marked read_error.
void walk_tree(const std::string& path, const std::string& name, dev_t top_dev, bool cross_mounts,
               TreeSink& sink) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    return;
  }
  EntryInfo info;
  info.name = name;
  info.asize = static_cast<std::uint64_t>(status.st_size);
  info.dsize = static_cast<std::uint64_t>(status.st_blocks) * 512;
  info.dev = status.st_dev;
  info.ino = status.st_ino;
  info.nlink = status.st_nlink;
  if (!S_ISDIR(status.st_mode)) {
    info.kind = S_ISREG(status.st_mode) ? EntryKind::regular : EntryKind::other;
    sink.entry(info);
    return;
  }
  info.kind = EntryKind::directory;
  if (status.st_dev != top_dev && !cross_mounts) {
    info.excluded = Exclusion::kernel_filesystem;
    sink.entry(info);
    return;
  }
  DIR* dir = opendir(path.c_str());
  info.read_error = dir == nullptr;
  sink.begin_directory(info);
  if (dir != nullptr) {
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
      const std::string child = entry->d_name;
      if (child != "." && child != "..") {
        names.push_back(child);
      }
    }
    closedir(dir);
    for (const std::string& child : names) {
      walk_tree(path + "/" + child, child, top_dev, cross_mounts, sink);
    }
  }
  sink.end_directory();
}

struct Output {
  int status = -1;
  std::string text;
};

Output run(const std::string& command) {
  Output output;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return output;
  }
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    output.text.append(buffer, got);
  }
  output.status = pclose(pipe);
  return output;
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

void write_file(const std::string& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

// One tree of the table: how to make it, and how to walk it.
struct TreeCase {
  std::string title;
  std::function<void(const std::string& root)> make;
  bool cross_mounts = true;
};

std::vector<TreeCase> tree_cases() {
  return {
      {"hard links in one directory",
       [](const std::string& root) {
         write_file(root + "/a", 10000);
         link((root + "/a").c_str(), (root + "/b").c_str());
         write_file(root + "/c", 100);
       }},
      {"hard links in two directories",
       [](const std::string& root) {
         mkdir((root + "/d1").c_str(), 0755);
         mkdir((root + "/d2").c_str(), 0755);
         write_file(root + "/d1/x", 20000);
         link((root + "/d1/x").c_str(), (root + "/d2/y").c_str());
         link((root + "/d1/x").c_str(), (root + "/d2/z").c_str());
         write_file(root + "/d2/w", 5000);
       }},
      {"a second mount, entered",
       [](const std::string& root) {
         mkdir((root + "/m").c_str(), 0755);
         ASSERT_EQ(mount("koru-second", (root + "/m").c_str(), "tmpfs", 0, "size=4m"), 0);
         write_file(root + "/m/inner", 9000);
         write_file(root + "/outer", 3000);
       }},
      {"a kernel file system, not entered",
       [](const std::string& root) {
         mkdir((root + "/m").c_str(), 0755);
         ASSERT_EQ(mount("proc", (root + "/m").c_str(), "proc", 0, nullptr), 0);
         write_file(root + "/m/inner", 9000);
         write_file(root + "/outer", 3000);
       },
       false},
      {"an unreadable directory",
       [](const std::string& root) {
         mkdir((root + "/locked").c_str(), 0755);
         write_file(root + "/locked/hidden", 7000);
         chmod((root + "/locked").c_str(), 0);
         write_file(root + "/open", 2000);
       }},
      {"odd names: 255 bytes, a newline, invalid UTF-8, quotes",
       [](const std::string& root) {
         write_file(root + "/" + std::string(255, 'n'), 1000);
         write_file(root + "/new\nline", 2000);
         mkdir((root + "/bad\xff\xfe").c_str(), 0755);
         write_file(root + "/bad\xff\xfe/q\"b\\s", 3000);
       }},
      {"more waiting directories than kept handles, and a deep chain",
       [](const std::string& root) {
         for (int i = 0; i < 60; ++i) {
           const std::string wide = root + "/w" + std::to_string(i);
           mkdir(wide.c_str(), 0755);
           for (int j = 0; j < 3; ++j) {
             const std::string below = wide + "/s" + std::to_string(j);
             mkdir(below.c_str(), 0755);
             write_file(below + "/f", 100 * (i + 1) + j);
           }
           if (i % 7 == 0) {
             link((root + "/w0/s0/f").c_str(), (wide + "/again").c_str());
           }
         }
         std::string deep = root + "/deep";
         for (int depth = 0; depth < 200; ++depth) {
           mkdir(deep.c_str(), 0755);
           write_file(deep + "/f", 10);
           deep += "/d";
         }
       }},
      {"a sparse file, a link, a pipe",
       [](const std::string& root) {
         const int fd = open((root + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, "x", 1, 50 << 20), 1);
         close(fd);
         symlink("sparse", (root + "/link").c_str());
         mkfifo((root + "/pipe").c_str(), 0644);
       }},
  };
}

void PrintTo(const TreeCase& tree, std::ostream* out) {
  *out << tree.title;
}

class ExportInteropTest : public ::testing::TestWithParam<TreeCase> {
 protected:
  void SetUp() override {
    const bool in_ci = std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true";
    const bool private_namespace = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!private_namespace) {
      if (in_ci) {
        FAIL() << "a private mount namespace is needed (run as root)";
      }
      GTEST_SKIP() << "a private mount namespace needs root";
    }
    ASSERT_TRUE(m_tree.mount_tmpfs("", "size=256m,mode=0755"));
    m_work = m_tree.root();
    m_root = m_work + "/tree";
    ASSERT_EQ(mkdir(m_root.c_str(), 0755), 0);
  }

  void TearDown() override {
    if (!m_work.empty()) {
      umount2((m_root + "/m").c_str(), MNT_DETACH);
    }
  }

  // Walks the tree as an unprivileged user (so that a directory without
  // permissions cannot be read) into an export file at `path`: with the
  // scanner's walker on `threads` threads and its spool, or with the
  // reference walk when `threads` is 0.
  void export_tree(const std::string& path, bool cross_mounts, std::size_t threads) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) {
        _exit(3);
      }
      ExportWriter writer(fd, ExportHeader{1, 2, "koru-scanner", "test", 1});
      if (threads == 0) {
        struct stat top {};
        lstat(m_root.c_str(), &top);
        walk_tree(m_root, m_root, top.st_dev, cross_mounts, writer);
      } else {
        Result<std::unique_ptr<EntrySpool>> spool =
            EntrySpool::create(threads, []() -> Result<int> {
              const int made = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
              return made >= 0 ? Result<int>(made) : Result<int>(make_error("no scratch file"));
            });
        if (!spool) {
          _exit(5);
        }
        (*spool)->skip_kernel_filesystems(true);
        TreeWalker walker(threads);
        walker.observe(spool->get());
        walker.walk(m_root,
                    [](std::size_t, std::string_view, const struct stat&, EntryPosition) {});
        if (!(*spool)->replay(walker.nodes(), m_root, writer)) {
          _exit(6);
        }
      }
      _exit(writer.finish() ? 0 : 4);
    }
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  testing::TempTree m_tree;
  std::string m_work;
  std::string m_root;
};

// The paths of the entries of `events` (the top by its name), in order.
std::vector<std::string> paths_of(const std::vector<SinkEvent>& events) {
  std::vector<std::string> paths;
  std::vector<std::string> open;
  for (const SinkEvent& event : events) {
    if (event.kind == Kind::end) {
      open.pop_back();
      continue;
    }
    const std::string path = open.empty() ? event.name : open.back() + "/" + event.name;
    paths.push_back(path);
    if (event.kind == Kind::begin) {
      open.push_back(path);
    }
  }
  return paths;
}

std::vector<SinkEvent> items_of(const std::vector<SinkEvent>& events) {
  std::vector<SinkEvent> items;
  for (const SinkEvent& event : events) {
    if (event.kind != Kind::end) {
      items.push_back(event);
    }
  }
  return items;
}

std::vector<SinkEvent> read_events(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  RecordingSink sink;
  Result<ExportHeader> header = read_export_text(text.str(), sink);
  EXPECT_TRUE(header) << path << ": " << (header ? "" : header.error().message);
  return sink.events;
}

// Every directory's totals in the browser's model of the export at `path`,
// by path.
struct Totals {
  std::uint64_t physical = 0;
  std::uint64_t logical = 0;
  std::uint32_t files = 0;
  std::uint64_t directories = 0;     // itself and those below
  std::uint64_t other_physical = 0;  // non-regular entries below
  std::uint64_t other_logical = 0;
  bool operator==(const Totals&) const = default;
};
std::map<std::string, Totals> model_totals(const std::string& path) {
  std::map<std::string, Totals> totals;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Result<TreeModel> model = read_export_model(fd);
  close(fd);
  EXPECT_TRUE(model) << (model ? "" : model.error().message);
  if (!model) {
    return totals;
  }
  for (NodeId id = 0; id < model->size(); ++id) {
    const Node& node = model->node(id);
    for (NodeId at = node.parent;
         node.is(kNodeDirectory) || node.is(kNodeRegular) ? false : at != kNoNode;
         at = model->node(at).parent) {
      totals[model->path(at)].other_physical += node.physical;
      totals[model->path(at)].other_logical += node.logical;
    }
    if (!node.is(kNodeDirectory)) {
      continue;
    }
    Totals& own = totals[model->path(id)];
    own.physical = node.physical;
    own.logical = node.logical;
    own.files = node.files;
    for (NodeId at = id; at != kNoNode; at = model->node(at).parent) {
      ++totals[model->path(at)].directories;
    }
  }
  return totals;
}

TEST_P(ExportInteropTest, ExportMatchesLstatAndImportsIntoNcduAndGdu) {
  const TreeCase& tree = GetParam();
  tree.make(m_root);
  const std::string ours = m_work + "/ours.json";
  export_tree(ours, tree.cross_mounts, 1);
  const std::vector<SinkEvent> events = read_events(ours);
  ASSERT_FALSE(events.empty());

  // The walker on one thread and on three gives the tree in the reference
  // walk's order, item for item.
  const std::string reference = m_work + "/reference.json";
  export_tree(reference, tree.cross_mounts, 0);
  EXPECT_EQ(events, read_events(reference));
  const std::string threaded = m_work + "/threaded.json";
  export_tree(threaded, tree.cross_mounts, 3);
  EXPECT_EQ(events, read_events(threaded));

  // Every item as lstat sees it.
  const std::vector<SinkEvent> items = items_of(events);
  const std::vector<std::string> paths = paths_of(events);
  ASSERT_EQ(items.size(), paths.size());
  bool saw_read_error = false;
  bool saw_excluded = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    struct stat status {};
    ASSERT_EQ(lstat(paths[i].c_str(), &status), 0) << paths[i];
    const SinkEvent& item = items[i];
    EXPECT_EQ(item.asize, static_cast<std::uint64_t>(status.st_size)) << paths[i];
    EXPECT_EQ(item.dsize, static_cast<std::uint64_t>(status.st_blocks) * 512) << paths[i];
    EXPECT_EQ(item.dev, status.st_dev) << paths[i];
    EXPECT_EQ(item.ino, status.st_ino) << paths[i];
    const EntryKind kind = S_ISDIR(status.st_mode)   ? EntryKind::directory
                           : S_ISREG(status.st_mode) ? EntryKind::regular
                                                     : EntryKind::other;
    EXPECT_EQ(item.entry_kind, kind) << paths[i];
    if (kind != EntryKind::directory) {
      EXPECT_EQ(item.nlink, status.st_nlink > 1 ? status.st_nlink : 1) << paths[i];
    }
    saw_read_error |= item.read_error;
    saw_excluded |= item.excluded != Exclusion::none;
  }
  EXPECT_EQ(saw_read_error, tree.title == "an unreadable directory");
  EXPECT_EQ(saw_excluded, !tree.cross_mounts);

  // ncdu imports the file and writes it out again with the same content:
  // what it keeps of each item (it leaves out "ino" but for hard links, and
  // the sizes and the reason of an excluded directory).
  const std::string again = m_work + "/ncdu-again.json";
  ASSERT_EQ(run("ncdu -f " + shell_quoted(ours) + " -o " + shell_quoted(again) + " 2>&1").status,
            0);
  const std::vector<SinkEvent> reimported = read_events(again);
  ASSERT_EQ(reimported.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    SinkEvent expected = events[i];
    SinkEvent got = reimported[i];
    if (expected.nlink <= 1 || expected.entry_kind == EntryKind::directory) {
      expected.ino = got.ino = 0;
    }
    if (expected.excluded != Exclusion::none) {
      // ncdu 1.18 reads any reason and writes "pattern" back.
      EXPECT_NE(got.excluded, Exclusion::none) << expected.name;
      got.excluded = expected.excluded;
      expected.asize = expected.dsize = got.asize = got.dsize = 0;
    }
    if (expected.kind == Kind::begin) {
      expected.nlink = got.nlink = 1;
    }
    EXPECT_EQ(got, expected) << i << " " << expected.name;
  }

  // gdu reads the file and lists the top directory. It counts each
  // directory as 4096 bytes and every non-regular entry at its size, the
  // browser counts only regular files; hard links once in both, at the first
  // name in the file.
  const std::map<std::string, Totals> totals = model_totals(ours);
  for (const bool apparent : {false, true}) {
    const Output listing = run("gdu -n -p --no-prefix -s " + std::string(apparent ? "-a " : "") +
                               "-f " + shell_quoted(ours) + " 2>&1");
    ASSERT_EQ(listing.status, 0) << listing.text;
    const Totals& top = totals.at(m_root);
    const std::uint64_t expected =
        (apparent ? top.logical + top.other_logical : top.physical + top.other_physical) +
        4096 * top.directories;
    EXPECT_EQ(std::strtoull(listing.text.c_str(), nullptr, 10), expected) << listing.text;

    // Each directory of the top, listed as a flag column, the size and "/name".
    const Output entries = run("gdu -n -p --no-prefix " + std::string(apparent ? "-a " : "") +
                               "-f " + shell_quoted(ours) + " 2>&1");
    ASSERT_EQ(entries.status, 0) << entries.text;
    // gdu shows bytes that are not UTF-8 as U+FFFD.
    std::map<std::string, Totals> shown;
    for (const auto& [path, entry] : totals) {
      shown[lossy_utf8(path)] = entry;
    }
    int directories = 0;
    std::istringstream lines(entries.text);
    for (std::string line; std::getline(lines, line);) {
      char* end = nullptr;
      const std::uint64_t size = std::strtoull(line.c_str() + 1, &end, 10);
      const std::string name = *end == ' ' ? std::string(end + 1) : std::string();
      if (!name.starts_with("/") || !shown.contains(m_root + name)) {
        continue;
      }
      const Totals& dir = shown.at(m_root + name);
      EXPECT_EQ(size,
                (apparent ? dir.logical + dir.other_logical : dir.physical + dir.other_physical) +
                    4096 * dir.directories)
          << line;
      ++directories;
    }
    EXPECT_EQ(
        directories, static_cast<int>(top.directories) - 1 -
                         [&] {
                           int deeper = 0;
                           for (const auto& [path, entry] : totals) {
                             deeper += path.starts_with(m_root + "/") &&
                                       path.find('/', m_root.size() + 1) != std::string::npos;
                           }
                           return deeper;
                         }())
        << entries.text;
  }

  // `ncdu -o` of the same tree, read by the browser, gives the same totals
  // for every directory (ncdu walks as the same user, in the same order).
  const std::string theirs = m_work + "/ncdu.json";
  const Output scanned =
      run("setpriv --reuid=" + std::to_string(kNobody) + " --regid=" + std::to_string(kNobody) +
          " --clear-groups ncdu --ignore-config " + std::string(tree.cross_mounts ? "" : "-x ") +
          "-o - " + shell_quoted(m_root) + " 2>/dev/null");
  ASSERT_EQ(scanned.status, 0);
  std::ofstream(theirs, std::ios::binary) << scanned.text;
  std::map<std::string, Totals> ncdu_totals = model_totals(theirs);
  std::map<std::string, Totals> our_totals = totals;
  for (auto* side : {&ncdu_totals, &our_totals}) {
    for (auto& [path, entry] : *side) {
      // ncdu writes no sizes for links and pipes; the browser does not count them.
      entry.other_physical = entry.other_logical = 0;
    }
  }
  EXPECT_EQ(ncdu_totals, our_totals);
}

INSTANTIATE_TEST_SUITE_P(Trees, ExportInteropTest, ::testing::ValuesIn(tree_cases()),
                         [](const ::testing::TestParamInfo<TreeCase>& info) {
                           return "tree" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace koru
