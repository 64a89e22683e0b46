/*
 * Checks the report body that attributes a deployment's size to its Debian packages, using the
 * dpkg file lists inside its checkout. Most tests build a scratch base directory, render the body
 * through render_deb_attribution and compare whole texts or single lines, with the scratch path
 * replaced by a fixed one. They follow the steps of the work: choosing a deployment, finding its
 * dpkg info, adding up the listed files and ranking the packages. The last two tests fill a
 * DebPackageLists by hand and pass it to describe_deb_packages, so they need no files.
 */
#include "report/deb_attribution.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../support/golden.h"
#include "../support/temp_tree.h"

namespace koru {
namespace {

using testing::TempTree;
using namespace std::string_literals;

// An identifier is 64 lower-case hex digits, a dot and a serial number. kId sorts before kOtherId,
// which the case of equal times depends on.
const std::string kId = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef.0";
const std::string kOtherId = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210.1";
// Ends in a slash so that list names can be appended; expected lines that show the rendered
// directory cut that last character off.
const std::string kInfo = kId + "/checkout/var/lib/dpkg/info/";
constexpr std::uint64_t kWhole = 1073741824;

// `text` with every occurrence of `from` replaced by `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so the loop ends even if `to` contains `from`. An
  // empty `from` would match at every position and never finish.
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// The body rendered for `tree`, with the scratch path shown as the real base.
std::string body(const TempTree& tree, ReportLanguage language = ReportLanguage::english,
                 std::uint64_t whole = kWhole) {
  // The scratch root differs from run to run; with a fixed path in its place the body can be
  // compared with golden files and literal text.
  return replace_all(render_deb_attribution(whole, language, tree.root()), tree.root(),
                     "/persistent/ostree/data");
}

// The body's line that starts with `prefix`, without its line feed.
std::string line_of(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) {
      return line;
    }
  }
  // A missing line comes back as a marker instead of an empty string, so a failed comparison names
  // the prefix sought, and a test can also assert that a line is absent.
  return "<no line " + prefix + ">";
}

// The deployment of the worked example: four packages, one non-regular list,
// two listed paths that do not exist.
void build_worked_example(const TempTree& tree) {
  tree.file("status.list", kId + "\n");
  const std::string checkout = kId + "/checkout/";
  // The two libc6 files add up to 13107200 bytes, exactly 12.5 MiB; coreutils has 7 MiB, tzdata 4
  // MiB and base-files 350 KiB, so each package has a size of its own and the order is fixed.
  tree.sized(checkout + "lib/x86_64-linux-gnu/libc.so.6", 13000000);
  tree.sized(checkout + "lib/x86_64-linux-gnu/libm.so.6", 107200);
  tree.sized(checkout + "usr/bin/ls", 7340032);
  tree.sized(checkout + "usr/share/zoneinfo/UTC", 4194304);
  tree.sized(checkout + "etc/issue", 358400);
  tree.file(kInfo + "libc6:amd64.list",
            "/.\n/lib\n/lib/x86_64-linux-gnu\n/lib/x86_64-linux-gnu/libc.so.6\n"
            "/lib/x86_64-linux-gnu/libm.so.6\n/lib/x86_64-linux-gnu/gone.so\n");
  tree.file(kInfo + "coreutils.list", "/.\n/usr\n/usr/bin\n/usr/bin/ls\n/usr/bin/gone\n");
  // Carriage returns here, and the spaces and the blank line in the next list, are not part of any
  // path; they must neither hide a file nor count as a missing one.
  tree.file(kInfo + "tzdata.list", "/usr/share/zoneinfo\r\n/usr/share/zoneinfo/UTC\r\n");
  tree.file(kInfo + "base-files.list", "/etc\n  /etc/issue  \n\n");
  tree.file(kInfo + "coreutils.md5sums", "0000  usr/bin/ls\n");
  // A link to a regular list is itself not a regular file. It is the one skipped list of the
  // example, and coreutils is not counted a second time under another name.
  tree.link(kInfo + "alias.list", "coreutils.list");
}

TEST(DebAttribution, WorkedExampleInBothLanguages) {
  TempTree tree;
  build_worked_example(tree);
  testing::expect_golden(body(tree), "report/deb_attribution_en.txt");
  testing::expect_golden(body(tree, ReportLanguage::chinese), "report/deb_attribution_zh.txt");
}

// Each case gets one step further than the one before: no base directory, no identifier, no
// checkout, no dpkg info. In the first, "base" exists but is a regular file, which is reported as
// missing.
TEST(DebAttribution, NotAvailableLines) {
  const struct {
    const char* name;
    void (*build)(const TempTree&);
    const char* english;
    const char* chinese;
  } cases[] = {
      {"no base", [](const TempTree& t) { t.file("base"); },
       "- not available: /persistent/ostree/data/base missing\n",
       "- 不可用：缺少 /persistent/ostree/data/base\n"},
      {"no deploy id", [](const TempTree& t) { t.dir("base/not-an-id"); },
       "- not available: no deploy id found under /persistent/ostree/data/base\n",
       "- 不可用：在 /persistent/ostree/data/base 下未找到 deploy id\n"},
      {"no checkout", [](const TempTree& t) { t.dir("base/" + kId); },
       "- not available: checkout missing for deploy " /* id */, "- 不可用：deploy " /* id */},
      {"no dpkg info", [](const TempTree& t) { t.dir("base/" + kId + "/checkout/var/lib"); },
       "- not available: dpkg info not found under checkout\n",
       "- 不可用：checkout 下未找到 dpkg info\n"},
  };
  for (const auto& c : cases) {
    TempTree tree;
    c.build(tree);
    const std::string base = tree.path("base");
    const auto render = [&](ReportLanguage language) {
      return replace_all(render_deb_attribution(kWhole, language, base), tree.root(),
                         "/persistent/ostree/data");
    };
    std::string english = c.english;
    std::string chinese = c.chinese;
    // The table holds plain literals, so the case whose message carries the identifier stops at
    // "deploy " and is completed here. In Chinese the words about the checkout come after the
    // identifier.
    if (english.ends_with("deploy ")) {
      english += kId + "\n";
      chinese += kId + " 缺少 checkout\n";
    }
    EXPECT_EQ(render(ReportLanguage::english), english) << c.name;
    EXPECT_EQ(render(ReportLanguage::chinese), chinese) << c.name;
  }
}

TEST(DebAttribution, ChoosesTheDeployment) {
  const struct {
    const char* name;
    void (*build)(const TempTree&);
    std::string chosen;  // empty: no identifier found
  } cases[] = {
      {"status line without checkout is passed over",
       [](const TempTree& t) {
         // kOtherId is newer and comes first in the status file, yet has no checkout, so the next
         // usable line decides. Times are set after the directories are filled, because creating
         // an entry changes its parent's modification time.
         t.dir(kOtherId);
         t.dir(kId + "/checkout/var/lib/dpkg/info");
         t.mtime(kOtherId, 2000);
         t.mtime(kId, 1000);
         t.file("status.list", "not an id\n" + kOtherId + "\n" + kId + "\n");
       },
       kId},
      {"status line trimmed",
       [](const TempTree& t) {
         t.dir(kId + "/checkout/var/lib/dpkg/info");
         t.file("status.list", " \t" + kId + "\xE3\x80\x80\r\n");
       },
       kId},
      {"newest directory without a checkout wins over status without one",
       [](const TempTree& t) {
         t.dir(kId + "/checkout/var/lib/dpkg/info");
         t.dir(kOtherId);
         // Both directories share the time 1000 and differ only in the finer part, 6 against 5.
         // With its status line passed over, kOtherId still wins as the newest, and the body then
         // reports its checkout as missing.
         t.mtime(kId, 1000, 5);
         t.mtime(kOtherId, 1000, 6);
         t.file("status.list", kOtherId + "\n");
       },
       kOtherId},
      {"invalid UTF-8 status file is not trusted",
       [](const TempTree& t) {
         t.dir(kId + "/checkout/var/lib/dpkg/info");
         t.dir(kOtherId + "/checkout/var/lib/dpkg/info");
         // kOtherId has a checkout and a good line in the status file, so it would win if that
         // line were used. One invalid byte after it discards the whole file, and the newer
         // directory, 3000 against 1000, is taken.
         t.mtime(kId, 3000);
         t.mtime(kOtherId, 1000);
         t.file("status.list", kOtherId + "\n\xFF\n");
       },
       kId},
      {"equal times: smallest name",
       [](const TempTree& t) {
         // Created in reverse name order, so the result cannot come from the order of creation.
         t.dir(kOtherId);
         t.dir(kId);
         t.mtime(kId, 1000);
         t.mtime(kOtherId, 1000);
       },
       kId},
      {"symbolic link is not a candidate",
       [](const TempTree& t) {
         t.dir("real/checkout");
         // The link has a valid name and leads to a directory with a checkout. kId is given an old
         // time, so the link would win as the newest if links were considered.
         t.link(kOtherId, "real");
         t.dir(kId);
         t.mtime(kId, 1000);
       },
       kId},
      {"names that are not identifiers",
       [](const TempTree& t) {
         // In turn: upper-case digits, 63 digits, 65 digits, a dot without a serial, a second
         // serial and a letter after the serial. Each breaks the form in one way, so together they
         // must leave nothing to choose.
         t.dir("0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef.0");
         t.dir(kId.substr(1));
         t.dir("0" + kId);
         t.dir(kId.substr(0, 65));
         t.dir(kId + ".1");
         t.dir(kId + "x");
       },
       ""},
      {"status file that is a directory",
       [](const TempTree& t) {
         t.dir("status.list");
         t.dir(kId);
       },
       kId},
  };
  for (const auto& c : cases) {
    TempTree tree;
    c.build(tree);
    const std::string text = body(tree);
    // The choice shows in one of two places: the "deploy" line if the body was rendered in full,
    // or the message about the missing checkout. Cases may therefore leave the checkout out.
    if (c.chosen.empty()) {
      EXPECT_EQ(text, "- not available: no deploy id found under /persistent/ostree/data\n")
          << c.name;
    } else if (text.starts_with("- deploy: ")) {
      EXPECT_EQ(line_of(text, "- deploy: "), "- deploy: " + c.chosen) << c.name;
    } else {
      EXPECT_EQ(text, "- not available: checkout missing for deploy " + c.chosen + "\n") << c.name;
    }
  }
}

TEST(DebAttribution, CountsListedPaths) {
  TempTree tree;
  tree.file("status.list", kId + "\n");
  const std::string checkout = kId + "/checkout/";
  tree.sized(checkout + "data/regular", 1000);
  tree.sized(checkout + "usr/lib64/libfoo.so", 300);
  tree.sized(checkout + "etc/passwd", 7);
  tree.link(checkout + "lib64", "/usr/lib64");
  tree.link(checkout + "loop", "loop");
  tree.link(checkout + "escape", "../..");
  // Large enough to show in the totals at once: if "/escape/outside" left the checkout, its
  // package would gain 1 MiB. Held inside, the path does not exist and is one of the two missing
  // files, next to "/data/missing".
  tree.sized("outside", 1 << 20);  // in the base, outside the checkout
  std::string nine;
  for (int i = 0; i < 9; ++i) {
    nine += "/data/regular\n";
  }
  tree.file(kInfo + "plain.list", "/data\n/data/missing\n/data/regular\n");
  // Invalid UTF-8 ends the reading of a list: the nine lines before it count, 9000 bytes or 8.79
  // KiB, the bad line is one unreadable file, and the valid path after it adds nothing.
  tree.file(kInfo + "broken.list", nine + "/data/\xC3(\n/data/regular\n");
  // The literal is split because the E would otherwise be read as a further digit of the hex
  // escape. The length is given since the text contains NUL bytes.
  tree.file(kInfo + "binary.list", std::string("\x7F"
                                               "ELF\x02\x01\x01\0\0\0\xFF\xFE\n",
                                               13));
  // Adds up to 321 bytes: 300 through the lib64 link and three times 7 for etc/passwd, the last
  // after an overlong line, which unlike invalid UTF-8 does not stop the reading. The loop, the
  // path below a regular file, the overlong line and the NUL each count as unreadable; with one
  // each from broken and binary that makes 6.
  tree.file(kInfo + "contained.list",
            "/lib64/libfoo.so\n/../../../../etc/passwd\n//etc/passwd\n"
            "/escape/outside\n/loop/x\n/data/regular/x\n" +
                std::string(4 * 4096 + 1, 'a') + "\n/etc/passwd\n/with\0nul\n"s);
  // Both names reduce to "twice", so their sizes merge into one row of 2000 bytes, 1.95 KiB. The
  // package count still goes by list files, which is why it says 7 above six rows.
  tree.file(kInfo + "twice.list.list", "/data/regular\n");
  tree.file(kInfo + "twice.list", "/data/regular\n");
  // Nothing is left of this name without its suffix, which gives the row with an empty name and 7
  // B. The file "list" has no such suffix and is not read at all, and the directory below is the
  // one skipped list.
  tree.file(kInfo + ".list", "/etc/passwd\n");
  tree.file(kInfo + "list", "/data/regular\n");
  tree.dir(kInfo + "dir.list");
  EXPECT_EQ(body(tree),
            "- deploy: " + kId +
                "\n"
                "- dpkg info: /persistent/ostree/data/" +
                kInfo.substr(0, kInfo.size() - 1) +
                "\n"
                "- scope: single deploy logical size; hardlink dedup not applied\n"
                "- packages: 7, attributed: 12.04 KiB (0.0% of data_deploy logical 1.00 GiB)\n"
                "- skipped list files (non-regular): 1\n"
                "- missing files: 2, unreadable files: 6\n"
                "- top packages (logical size, share of data_deploy logical):\n"
                "- #1 broken 8.79 KiB (0.0%)\n"
                "- #2 twice 1.95 KiB (0.0%)\n"
                "- #3 plain 1000 B (0.0%)\n"
                "- #4 contained 321 B (0.0%)\n"
                "- #5  7 B (0.0%)\n"
                "- #6 binary 0 B (0.0%)\n");
}

TEST(DebAttribution, LongWhiteSpaceAroundAPathIsTrimmedBeforeTheLengthLimit) {
  TempTree tree;
  // Longer than the 16384 bytes of 4 * 4096, so a limit applied to the raw line would reject good
  // paths. The first two lines must both count, 2000 bytes or 1.95 KiB, while the third is still
  // 16385 bytes after trimming and is unreadable.
  const std::string spaces(17000, ' ');
  // The status file is read the same way.
  tree.file("status.list", spaces + kId + spaces + "\n");
  tree.sized(kId + "/checkout/usr/bin/tool", 1000);
  tree.file(kInfo + "tool.list", spaces + "/usr/bin/tool\n/usr/bin/tool" + spaces + "\t\r\n" +
                                     spaces + "/" + std::string(4 * 4096, 'a') + spaces + "\n");
  const std::string text = body(tree);
  EXPECT_EQ(line_of(text, "- deploy: "), "- deploy: " + kId);
  EXPECT_EQ(line_of(text, "- packages: "),
            "- packages: 1, attributed: 1.95 KiB (0.0% of data_deploy logical 1.00 GiB)");
  EXPECT_EQ(line_of(text, "- missing files: "), "- missing files: 0, unreadable files: 1");
}

TEST(DebAttribution, CheckoutThatCanBeSearchedButNotListed) {
  TempTree tree;
  tree.sized(kId + "/checkout/usr/bin/ls", 1000);
  tree.file(kInfo + "coreutils.list", "/usr/bin/ls\n");
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  // Search permission without read: files below can be reached by name, but the directory cannot
  // be listed or opened for reading. The root above is opened to everyone first, as the child may
  // run as another user.
  ASSERT_EQ(::chmod(tree.path(kId + "/checkout").c_str(), 0111), 0);
  // Root reads every directory anyway, so the body is rendered by a child
  // that has dropped to an unprivileged user.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group has to go first, because after setuid the process may no longer change it. A test
    // run without root privileges skips both calls and is already restricted enough.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(2);
    }
    const std::string text = body(tree);
    const bool written =
        ::write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  // The loop ends when no write end of the pipe is left open, which is why the parent closes its
  // own copy first. Reading comes before waitpid so that the child cannot block on a full pipe
  // while the parent waits.
  for (ssize_t count; (count = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "could not drop to an unprivileged user";
  EXPECT_EQ(line_of(text, "- packages: "),
            "- packages: 1, attributed: 1000 B (0.0% of data_deploy logical 1.00 GiB)")
      << text;
}

TEST(DebAttribution, TopListOfTwentyWithTiesInNameOrder) {
  TempTree tree;
  tree.dir(kId);
  // A second place where the dpkg info may lie, used here as the usual var/lib/dpkg/info does not
  // exist. The "dpkg info" line has to show the directory that was found.
  const std::string info = kId + "/checkout/usr/lib/dpkg/var/info/";
  for (int i = 0; i < 25; ++i) {
    const std::string name = (i < 10 ? "pkg0" : "pkg") + std::to_string(i);
    // Integer division gives pairs of equal size: 22 and 23 get 1100 bytes, only 24 gets 1200. The
    // total is 100 * (2 * 66 + 12) = 14400 bytes, 14.06 KiB. Padding the names to two digits makes
    // name order the same as number order.
    tree.sized(kId + "/checkout/files/" + name, 100 * (i / 2));
    tree.file(info + name + ".list", "/files/" + name + "\n");
  }
  const std::string text = body(tree);
  EXPECT_EQ(line_of(text, "- dpkg info: "),
            "- dpkg info: /persistent/ostree/data/" + info.substr(0, info.size() - 1));
  EXPECT_EQ(line_of(text, "- packages: "),
            "- packages: 25, attributed: 14.06 KiB (0.0% of data_deploy logical 1.00 GiB)");
  EXPECT_EQ(line_of(text, "- #1 "), "- #1 pkg24 1.17 KiB (0.0%)");
  EXPECT_EQ(line_of(text, "- #2 "), "- #2 pkg22 1.07 KiB (0.0%)");
  EXPECT_EQ(line_of(text, "- #3 "), "- #3 pkg23 1.07 KiB (0.0%)");
  // Rank 1 is pkg24 and each pair below takes two ranks, so ranks 20 and 21 fall to pkg04 and
  // pkg05 at 200 bytes. The cut runs through a tie, and the smaller name stays in.
  EXPECT_EQ(line_of(text, "- #20 "), "- #20 pkg04 200 B (0.0%)");
  EXPECT_EQ(line_of(text, "- #21 "), "<no line - #21 >");
}

TEST(DebAttribution, NoFileListsGiveAnEmptyTopList) {
  TempTree tree;
  // The info directory exists but holds no list, which is a valid result with zeros and not one of
  // the "not available" outcomes.
  tree.dir(kInfo);
  tree.file(kInfo + "foo.md5sums", "x\n");
  const std::string tail_en =
      "- packages: 0, attributed: 0 B (0.0% of data_deploy logical 1.00 GiB)\n"
      "- skipped list files (non-regular): 0\n"
      "- missing files: 0, unreadable files: 0\n"
      "- top packages: none\n";
  const std::string tail_zh =
      "- 包数量: 0, 已归属: 0 B (占 data_deploy 逻辑 1.00 GiB 的 0.0%)\n"
      "- 跳过的 list 文件（非常规文件）: 0\n"
      "- 缺失文件: 0, 不可读文件: 0\n"
      "- Top 包: 无\n";
  EXPECT_TRUE(body(tree).ends_with(tail_en)) << body(tree);
  EXPECT_TRUE(body(tree, ReportLanguage::chinese).ends_with(tail_zh));
}

TEST(DebAttribution, SharesAboveOneHundredPercentAreShown) {
  TempTree tree;
  tree.sized(kId + "/checkout/big", 3000);
  tree.file(kInfo + "big.list", "/big\n");
  // The whole is passed as 1000 bytes against a package of 3000. The share is not capped at 100,
  // so figures that do not fit together stay visible.
  EXPECT_EQ(line_of(body(tree, ReportLanguage::english, 1000), "- #1 "),
            "- #1 big 2.93 KiB (300.0%)");
}

TEST(DescribeDebPackages, EachOutcomeShortOfReadingIsOneLine) {
  struct Case {
    DebListsOutcome outcome;
    std::string english;
    std::string chinese;
  };
  const Case cases[] = {
      {DebListsOutcome::base_missing, "not available: /store missing", "不可用：缺少 /store"},
      {DebListsOutcome::no_deploy_id, "not available: no deploy id found under /store",
       "不可用：在 /store 下未找到 deploy id"},
      {DebListsOutcome::checkout_missing, "not available: checkout missing for deploy " + kId,
       "不可用：deploy " + kId + " 缺少 checkout"},
      {DebListsOutcome::info_missing, "not available: dpkg info not found under checkout",
       "不可用：checkout 下未找到 dpkg info"},
      {DebListsOutcome::info_unreadable, "not available: failed to read dpkg metadata",
       "不可用：读取 dpkg 元数据失败"},
  };
  for (const Case& c : cases) {
    DebPackageLists lists;
    lists.outcome = c.outcome;
    // Base and identifier are filled in for each outcome, though not every message uses them; the
    // exact comparison shows that the others leave them out. The lines carry no "- " and no line
    // feed, which the rendered body has.
    lists.base = "/store";
    lists.deploy_id = kId;
    for (const auto& [language, line] : {std::pair{ReportLanguage::english, c.english},
                                         std::pair{ReportLanguage::chinese, c.chinese}}) {
      const DebAttribution body = describe_deb_packages(lists, kWhole, language);
      EXPECT_EQ(body.lines, std::vector<std::string>{line});
      EXPECT_TRUE(body.top_packages.empty());
    }
  }
}

TEST(DescribeDebPackages, SharesAreOfTheWholeAndTheListStopsAtTwenty) {
  DebPackageLists lists;
  lists.outcome = DebListsOutcome::read;
  lists.deploy_id = kId;
  lists.info_path = "/store/" + kInfo;
  for (int i = 0; i < 25; ++i) {
    // 25 packages of 1000 bytes make 25000 of 100000, hence 25.0% in total and 1.0 for each.
    // Starting at p100 keeps all names at three digits, so the twentieth is p119.
    lists.packages.push_back(DebPackageSize{"p" + std::to_string(100 + i), 1000});
  }
  // The number of lists is a field of its own because two list files can belong to one package
  // name; here both are 25.
  lists.lists = 25;
  lists.skipped_lists = 1;
  lists.missing_files = 2;
  lists.unreadable_files = 3;
  const DebAttribution body = describe_deb_packages(lists, 100000, ReportLanguage::english);
  EXPECT_EQ(body.lines, (std::vector<std::string>{
                            "deploy: " + kId,
                            "dpkg info: /store/" + kInfo,
                            "scope: single deploy logical size; hardlink dedup not applied",
                            "packages: 25, attributed: 24.41 KiB (25.0% of data_deploy logical "
                            "97.66 KiB)",
                            "skipped list files (non-regular): 1",
                            "missing files: 2, unreadable files: 3",
                            "top packages (logical size, share of data_deploy logical):",
                        }));
  ASSERT_EQ(body.top_packages.size(), 20u);
  EXPECT_EQ(body.top_packages[0].rank, 1u);
  EXPECT_EQ(body.top_packages[0].name, "p100");
  EXPECT_EQ(body.top_packages[0].share, "1.0");
  EXPECT_EQ(body.top_packages[19].name, "p119");

  // Only the packages are cleared and the list count stays at 25, so it is the empty package list
  // that turns the closing heading into "none".
  lists.packages.clear();
  EXPECT_EQ(describe_deb_packages(lists, 100000, ReportLanguage::chinese).lines.back(),
            "Top 包: 无");
}

}  // namespace
}  // namespace koru
