// Whole scans of a small fake system: a tmpfs as the root of a private mount
// namespace, another at /home, /proc mounted, the scan chrooted into it. A
// private namespace needs root; under CI=true a missing one is a failure,
// elsewhere the tests are skipped.
#include "scanner/scan.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/temp_tree.h"
#include "model/directory_tree.h"
#include "model/document_reader.h"
#include "model/document_writer.h"

namespace koru {
namespace {

using Json = nlohmann::json;
using testing::TempTree;

// Has no leading slash because it is used for paths relative to the temporary tree. The tests put
// "/" in front to get the root as the chrooted scan names it.
constexpr std::string_view kDeploy = "sysroot/ostree/deploy/zenlar/deploy";

// Exit status of the child that could not make its namespace.
constexpr int kNoNamespace = 77;

// What one scan gave: the document (or the error) and the progress events.
struct ScanRun {
  // Empty when the scan succeeded. Otherwise `result` keeps its default value, so a test checks
  // this field before it reads the document.
  std::string error;
  ScanResult result;
  std::vector<ProgressEvent> events;
};

// A pipe may take only part of a long text in one call, so the loop goes on from `written` until
// all of it is out. An error or a call that writes nothing ends it with false.
bool write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) {
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Lays out the fake system below `root` (a fresh tmpfs), chroots into it and
// runs one scan per entry of `runs`; returns what each gave. Fails the test,
// or skips it outside CI, when the namespace cannot be made.
std::vector<ScanRun> scan_fake_system(const std::function<void(const TempTree&)>& layout,
                                      const std::vector<ScanOptions>& runs, bool mount_proc) {
  const char* ci = std::getenv("CI");
  const bool in_ci = ci != nullptr && std::string(ci) == "true";
  TempTree tree;
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  // The scan runs in a child because the new namespace and the chroot would otherwise stay with
  // the test process and spoil later tests. Results come back as JSON through the pipe. The child
  // leaves by `_exit` on every path, so it runs no destructors or exit handlers inherited from the
  // parent, and the parent's `tree` is the only one to be destroyed.
  const pid_t child = ::fork();
  EXPECT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The order matters: the namespace is split off first, then all its mounts are made private.
    // Without the second step, mounts made below could spread back to the host where its mounts
    // are shared.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(kNoNamespace);
    }
    const std::string& root = tree.root();
    // This tmpfs covers the temporary directory, so the files laid out later live in memory and go
    // away with the namespace.
    if (::mount("koru-scan-root", root.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0) {
      ::_exit(3);
    }
    // Created only after the root is mounted, since a directory made before would be hidden
    // beneath the tmpfs. The exit codes tell the steps apart: 3 for a mount, 4 for the chroot, 5
    // for sending the results.
    tree.dir("home");
    if (::mount("koru-scan-home", tree.path("home").c_str(), "tmpfs", 0, "size=16m,mode=0755") !=
        0) {
      ::_exit(3);
    }
    // The directory exists even when `mount_proc` is false, so that case has an empty `/proc`
    // rather than none.
    tree.dir("proc");
    if (mount_proc && ::mount("proc", tree.path("proc").c_str(), "proc", 0, nullptr) != 0) {
      ::_exit(3);
    }
    // Runs after the mounts, so files under `home` land on the second tmpfs, and before the
    // chroot, while the paths from `tree` are still valid.
    layout(tree);
    // `chroot` does not move the working directory, so without the `chdir` relative paths would
    // still start outside the fake system.
    if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) {
      ::_exit(4);
    }
    Json out = Json::array();
    // Taken by value because the progress sink is replaced for each run. All runs share one tree,
    // laid out once.
    for (ScanOptions options : runs) {
      Json run = Json::object();
      Json events = Json::array();
      // Holds a reference to `events`, which outlives the `run_scan` call. The sink takes no lock,
      // so it needs its calls to come one at a time.
      options.progress = [&events](ProgressEvent event) {
        // The values travel as a plain array, so their order must match the indices 0 to 8 that
        // the parent reads below.
        events.push_back({event.stage, event.message, event.path, event.timestamp, event.done,
                          event.total, event.percent, event.elapsed_ms, event.finished});
      };
      Result<ScanResult> result = run_scan(options);
      if (result) {
        // The document goes over as text from the real writer and is read back by the real reader,
        // so these tests also cover that round trip.
        run["document"] = serialize_scan_result(*result, false);
      } else {
        run["error"] = result.error().message;
      }
      // Kept for a failed scan too, since the failure test looks at the events seen before the
      // error.
      run["events"] = std::move(events);
      out.push_back(std::move(run));
    }
    ::_exit(write_all(pipe_fds[1], out.dump()) ? 0 : 5);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[65536];
  ssize_t n = 0;
  // `read` returns 0 only when no write end is left open, which is why the parent closes its own
  // copy first. Reading comes before `waitpid`: a child whose output is larger than the pipe holds
  // would block in its write while the parent waited for it to exit.
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  std::vector<ScanRun> scans;
  // An empty list tells the caller to skip. Under CI the failure is recorded here first, so the
  // later skip does not hide it.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) {
    if (in_ci) {
      ADD_FAILURE() << "a private mount namespace is needed (run as root)";
    }
    return scans;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Parsing without exceptions turns broken text, such as the empty output of a child that failed
  // early, into a value that is not an array. The check below then reports it.
  const Json parsed = Json::parse(text, nullptr, false);
  EXPECT_TRUE(parsed.is_array()) << text.substr(0, 200);
  if (!parsed.is_array()) {
    return scans;
  }
  for (const Json& run : parsed) {
    ScanRun& scan = scans.emplace_back();
    if (run.contains("error")) {
      scan.error = run["error"];
    } else {
      Result<ScanResult> read = parse_scan_result(run["document"].get<std::string>());
      EXPECT_TRUE(read) << (read ? "" : read.error().message);
      if (read) {
        scan.result = std::move(read).value();
      }
    }
    for (const Json& e : run["events"]) {
      ProgressEvent event;
      event.stage = e[0];
      event.message = e[1];
      event.path = e[2];
      event.timestamp = e[3];
      event.done = e[4];
      event.total = e[5];
      event.percent = e[6];
      event.elapsed_ms = e[7];
      event.finished = e[8];
      scan.events.push_back(std::move(event));
    }
  }
  return scans;
}

// A deployment, a package tree, two homes with a hard link, and a file
// directly in /persistent; /boot/immutable and the other fixed roots are
// missing.
void small_system(const TempTree& tree) {
  // The sizes are multiples of 4096, so on a tmpfs with 4 KiB pages the allocated bytes equal the
  // lengths and the tests can expect exact physical sizes.
  const std::string deploy = std::string(kDeploy) + "/0a1b.0/usr";
  tree.file(deploy + "/bin/tool", std::string(8192, 't'));
  // The one file above the 1 MiB limit that the tree tests set.
  tree.file(deploy + "/lib/big", std::string(2 << 20, 'b'));
  tree.file("var/lib/quillfen/app/data", std::string(4096, 'q'));
  tree.file("home/alice/notes", std::string(12288, 'n'));
  tree.dir("home/bob");
  // Both names lie on the `/home` tmpfs, as a hard link cannot cross file systems.
  EXPECT_EQ(::link(tree.path("home/alice/notes").c_str(), tree.path("home/bob/notes").c_str()), 0);
  tree.file("home/bob/own", std::string(4096, 'o'));
  tree.file("persistent/extra", std::string(4096, 'e'));
  // A dangling link, which must show up neither among the scan roots nor in the file count.
  tree.link("persistent/gone", "/nowhere");
}

// The seconds of an RFC 3339 text with its fraction, for ordering stamps
// taken in one time zone.
long double stamp_seconds(const std::string& text) {
  // `strptime` stops after the seconds, so `rest` points at the fraction or the zone. For a text
  // ending in ":05.250+02:00" the digits are "250" and 0.25 is added. `timegm` reads the fields as
  // UTC and the offset is ignored, which shifts all stamps of one zone equally and keeps their
  // differences.
  std::tm parts{};
  const char* rest = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  EXPECT_NE(rest, nullptr) << text;
  if (rest == nullptr) {
    return 0;
  }
  long double seconds = static_cast<long double>(::timegm(&parts));
  if (*rest == '.') {
    const std::string digits(rest + 1, rest + 1 + std::strspn(rest + 1, "0123456789"));
    EXPECT_TRUE(digits.size() == 3 || digits.size() == 6 || digits.size() == 9) << text;
    seconds += std::stold("0." + digits);
  }
  return seconds;
}

// A missing category is recorded as a failure, so the 0 returned then cannot pass as a real count.
std::uint64_t category_bytes(const ScanResult& result, Category category) {
  for (const CategoryUsage& usage : result.categories) {
    if (usage.name == category) {
      return usage.physical_bytes;
    }
  }
  ADD_FAILURE() << "no category";
  return 0;
}

TEST(RunScan, ASmallSystemGivesTheDocumentWithItsRunInformation) {
  ScanOptions options;
  options.workers = 1;
  options.tree = true;
  options.tree_min_mib = 1;
  const std::vector<ScanRun> runs = scan_fake_system(small_system, {options}, true);
  if (runs.empty()) {
    GTEST_SKIP() << "a private mount namespace needs root";
  }
  ASSERT_EQ(runs[0].error, "");
  const ScanResult& result = runs[0].result;
  const Meta& meta = result.meta;

  // Listed in the order expected of the walk, which is not sorted. The plain file in `/persistent`
  // is a root of its own, and `/persistent` itself is not one.
  const std::vector<std::string> roots = {"/" + std::string(kDeploy), "/var/lib/quillfen", "/home",
                                          "/persistent/extra"};
  EXPECT_EQ(meta["scan_roots"], Meta(roots));
  EXPECT_EQ(meta["scan_mode"], "full");
  EXPECT_EQ(meta["scanned_roots"], roots.size());
  EXPECT_FALSE(meta.contains("scan_root_aliases"));
  std::vector<std::string> weighted;
  for (const auto& [root, weight] : meta["scan_root_weights"].items()) {
    weighted.push_back(root);
    EXPECT_TRUE(weight.is_number_unsigned()) << root;
  }
  std::vector<std::string> sorted_roots = roots;
  std::sort(sorted_roots.begin(), sorted_roots.end());
  EXPECT_EQ(weighted, sorted_roots) << "members in byte order, one per root";
  EXPECT_EQ(meta["scan_root_weights"]["/home"], 150);
  std::vector<std::string> timed;
  for (const auto& [root, ms] : meta["root_elapsed_ms"].items()) {
    timed.push_back(root);
    EXPECT_TRUE(ms.is_number_unsigned()) << root;
  }
  EXPECT_EQ(timed, sorted_roots);

  // Every regular file met is counted, both names of the hard link too; its
  // bytes are charged once.
  EXPECT_EQ(meta["scanned_files"], 7u);
  EXPECT_EQ(category_bytes(result, Category::home), 12288u + 4096u);
  EXPECT_EQ(category_bytes(result, Category::system_deploy), 8192u + (2u << 20));
  EXPECT_EQ(category_bytes(result, Category::quillfen), 4096u);
  // The mounted `/proc` must not be listed as a partition.
  ASSERT_EQ(result.partitions.size(), 2u);
  EXPECT_EQ(result.partitions[0].mount, "/");
  EXPECT_EQ(result.partitions[1].mount, "/home");
  EXPECT_EQ(result.partitions[1].fstype, "tmpfs");

  // The timing: every member, in byte order; the two stamps taken at the
  // end, after the document's own; the parts within the whole.
  const Meta& timing = meta["timing"];
  std::vector<std::string> members;
  for (const auto& [key, value] : timing.items()) {
    members.push_back(key);
  }
  EXPECT_EQ(members,
            (std::vector<std::string>{"classify_ms", "collect_ms", "elapsed_ms", "files_per_second",
                                      "finished_at", "scan_walk_ms", "started_at"}));
  const long double document_time = stamp_seconds(result.timestamp);
  const long double started = stamp_seconds(timing["started_at"]);
  const long double finished = stamp_seconds(timing["finished_at"]);
  EXPECT_LE(document_time, started);
  EXPECT_LE(started, finished);
  // The distance between the two stamps may exceed `elapsed_ms` by up to one second.
  EXPECT_LE(started - document_time, timing["elapsed_ms"].get<double>() / 1000 + 1);
  const std::uint64_t elapsed = timing["elapsed_ms"];
  EXPECT_LE(timing["scan_walk_ms"].get<std::uint64_t>(), elapsed);
  EXPECT_LE(timing["classify_ms"].get<std::uint64_t>(), elapsed);
  EXPECT_LE(timing["collect_ms"].get<std::uint64_t>(), elapsed);
  // Collecting and walking must fit side by side into the whole. The spare millisecond allows for
  // values that are whole numbers, while `classify_ms` is checked only by itself.
  EXPECT_LE(timing["collect_ms"].get<std::uint64_t>() + timing["scan_walk_ms"].get<std::uint64_t>(),
            elapsed + 1);
  // With 0 ms there is no rate to form, so 0.0 is expected. Otherwise it is files per second: 7
  // files in 14 ms give 7 / 0.014 = 500.
  if (elapsed == 0) {
    EXPECT_EQ(timing["files_per_second"], 0.0);
  } else {
    EXPECT_DOUBLE_EQ(timing["files_per_second"].get<double>(), 7.0 / (elapsed / 1000.0));
  }

  // The tree: one node per root in walk order, with the large file.
  EXPECT_EQ(meta[std::string(kTreeMinMibKey)], 1);
  ASSERT_TRUE(result.tree.has_value());
  ASSERT_EQ(result.tree->size(), roots.size());
  for (std::size_t i = 0; i < roots.size(); ++i) {
    EXPECT_EQ((*result.tree)[i].name, roots[i]);
  }
  // Goes down one level per name and needs exactly one subdirectory each time. Below `usr` this
  // shows that `bin`, with 8192 bytes, is left out for being under the 1 MiB limit, although small
  // roots such as `/home` still have a node.
  const TreeDir* dir = &(*result.tree)[0];
  for (const std::string_view name : {"0a1b.0", "usr", "lib"}) {
    ASSERT_EQ(dir->dirs.size(), 1u) << name;
    dir = &dir->dirs[0];
    EXPECT_EQ(dir->name, name);
  }
  ASSERT_EQ(dir->large_files.size(), 1u);
  EXPECT_EQ(dir->large_files[0].name, "big");
  EXPECT_EQ(dir->large_files[0].physical_bytes, 2u << 20);
}

TEST(RunScan, ProgressGoesThroughEveryStageInOrderAndNeverBack) {
  ScanOptions options;
  options.workers = 2;
  // The smallest batch, combined with two workers, puts the ordering checks under more strain.
  options.file_batch = 1;
  const std::vector<ScanRun> runs = scan_fake_system(small_system, {options}, true);
  if (runs.empty()) {
    GTEST_SKIP() << "a private mount namespace needs root";
  }
  ASSERT_EQ(runs[0].error, "");
  const std::vector<ProgressEvent>& events = runs[0].events;
  std::vector<std::string> stages;
  for (const ProgressEvent& event : events) {
    // Collapses runs of the same stage, so any number of events per stage is accepted.
    if (stages.empty() || stages.back() != event.stage) {
      stages.push_back(event.stage);
    }
  }
  // The iterator arithmetic below needs at least five entries. Only the first three stages and the
  // last two are fixed.
  ASSERT_GE(stages.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(stages.begin(), stages.begin() + 3),
            (std::vector<std::string>{"init", "partition", "scan_roots"}));
  EXPECT_EQ(std::vector<std::string>(stages.end() - 2, stages.end()),
            (std::vector<std::string>{"classify", "done"}));
  std::size_t starts = 0;
  std::size_t dones = 0;
  std::set<std::string> root_paths;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const ProgressEvent& event = events[i];
    if (i > 0) {
      EXPECT_GE(event.percent, events[i - 1].percent) << i << " " << event.stage;
      EXPECT_GE(event.elapsed_ms, events[i - 1].elapsed_ms) << i;
    }
    EXPECT_EQ(event.finished, i + 1 == events.size()) << i;
    EXPECT_FALSE(event.timestamp.empty()) << i;
    if (event.stage == "scan_root_start") {
      // The starts must carry 0, 1, 2, 3 in turn, while a done event counts itself and so carries
      // 1 to 4.
      EXPECT_EQ(event.done, starts) << "roots finished before it";
      EXPECT_EQ(event.total, 4);
      root_paths.insert(event.path);
      ++starts;
    } else if (event.stage == "scan_root_done") {
      ++dones;
      EXPECT_EQ(event.done, dones);
      EXPECT_EQ(event.total, 4);
    }
  }
  EXPECT_EQ(starts, 4u);
  EXPECT_EQ(dones, 4u);
  EXPECT_EQ(root_paths, (std::set<std::string>{"/" + std::string(kDeploy), "/var/lib/quillfen",
                                               "/home", "/persistent/extra"}));
  EXPECT_EQ(events.front().percent, 0.0);
  EXPECT_EQ(events.back().percent, 100.0);
  // The last event counts files, 7, unlike the root events, whose counts go up to 4.
  EXPECT_EQ(events.back().done, 7u);
  EXPECT_EQ(runs[0].result.meta["scanned_files"], 7u);
}

// The document without what changes from run to run: times and stamps.
Json timeless(const ScanResult& result) {
  // Anything not erased here must be equal between runs, including the root weights and the order
  // of the roots.
  Json document = Json::parse(serialize_scan_result(result, false));
  document.erase("timestamp");
  document["meta"].erase("timing");
  document["meta"].erase("root_elapsed_ms");
  return document;
}

TEST(RunScan, OneWorkerAndSeveralGiveTheSameDocument) {
  std::vector<ScanOptions> runs(3);
  runs[0].workers = 1;
  runs[1].workers = 4;
  // Far more workers than the 4 roots or 7 files, so most of them find little or nothing to do.
  runs[2].workers = 64;
  for (ScanOptions& options : runs) {
    options.tree = true;
    options.tree_min_mib = 1;
  }
  const std::vector<ScanRun> scans = scan_fake_system(small_system, runs, true);
  if (scans.empty()) {
    GTEST_SKIP() << "a private mount namespace needs root";
  }
  ASSERT_EQ(scans.size(), 3u);
  for (const ScanRun& scan : scans) {
    ASSERT_EQ(scan.error, "");
  }
  EXPECT_EQ(timeless(scans[1].result), timeless(scans[0].result));
  EXPECT_EQ(timeless(scans[2].result), timeless(scans[0].result));
}

TEST(RunScan, ASystemWithoutFilesStillEndsWithTheLastEvent) {
  const std::vector<ScanRun> scans =
      scan_fake_system([](const TempTree&) {}, {ScanOptions{}}, true);
  if (scans.empty()) {
    GTEST_SKIP() << "a private mount namespace needs root";
  }
  ASSERT_EQ(scans[0].error, "");
  const Meta& meta = scans[0].result.meta;
  // `/home` exists because the helper mounts it, and it is walked as a root although it is empty.
  EXPECT_EQ(meta["scan_roots"], Meta::array({"/home"}));
  EXPECT_EQ(meta["scanned_files"], 0u);
  EXPECT_EQ(meta["scanned_roots"], 1u);
  EXPECT_EQ(meta["timing"]["files_per_second"], 0.0);
  ASSERT_FALSE(scans[0].events.empty());
  EXPECT_EQ(scans[0].events.back().stage, "done");
  EXPECT_TRUE(scans[0].events.back().finished);
  EXPECT_EQ(scans[0].events.back().done, 0u);
}

TEST(RunScan, FailuresEndTheScanWithTheirMessage) {
  ScanOptions cancelled;
  // The flag is already set when the scan starts, so the outcome does not depend on timing.
  cancelled.cancel = std::make_shared<std::atomic<bool>>(true);
  const std::vector<ScanRun> scans = scan_fake_system(small_system, {cancelled}, true);
  if (scans.empty()) {
    GTEST_SKIP() << "a private mount namespace needs root";
  }
  EXPECT_EQ(scans[0].error, "scan cancelled");
  ASSERT_FALSE(scans[0].events.empty());
  EXPECT_EQ(scans[0].events.front().stage, "init");
  // A cancelled scan must not look complete to a progress display, so neither the last stage nor
  // the finished mark may appear.
  for (const ProgressEvent& event : scans[0].events) {
    EXPECT_NE(event.stage, "done");
    EXPECT_FALSE(event.finished);
  }

  // Without /proc there is no mount table: the sink has seen only `init`.
  const std::vector<ScanRun> unmounted = scan_fake_system(small_system, {ScanOptions{}}, false);
  // The first call showed that the namespace can be made, so an empty list here is a failure and
  // not a reason to skip.
  ASSERT_EQ(unmounted.size(), 1u);
  EXPECT_NE(unmounted[0].error.find("/proc/self/mountinfo"), std::string::npos)
      << unmounted[0].error;
  ASSERT_EQ(unmounted[0].events.size(), 1u);
  EXPECT_EQ(unmounted[0].events[0].stage, "init");
}

}  // namespace
}  // namespace koru
